// The GSM modem module on the scripted channel: the test, the
// initialisation and the service-centre query command by command (exact
// bytes, kept waits, every reply that fails its step), the five tries of the
// test, the message through the codec, the bounds of what the host hands
// over, and its rows on real SQLite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/AlarmBench.h"
#include "bench/ModuleTest.h"
#include "modules/alarm/SMAlmGsm.h"

using namespace bench;

namespace {

const char kOk[] = "\r\nOK\r\n";
const char kCsq[] = "\r\n+CSQ: 15,99\r\n\r\nOK\r\n";
const char kCpin[] = "\r\n+CPIN: READY\r\n\r\nOK\r\n";
const char kCops[] = "\r\n+COPS: 0,0,\"China Mobile\"\r\n\r\nOK\r\n";
const char kSmsc[] = "\r\n+CSCA: \"+8613800000500\",145\r\n\r\nOK\r\n";

struct GsmTest : ModuleTest<CSMAlmGsm> {
    GsmTest() : ModuleTest(21, 0x0A01, 1) {}
    void SetUp() override {
        ModuleTest::SetUp();
        // The host keeps tbAlmGsm (the module updates it, creates tbAlarm).
        live.Exec("insert into tbAlmGsm(SID,State) values(21,-1)");
    }
    int Do(int func, const std::string& text) {
        std::string buf = text;
        return m.DoFunc(&ser, 1, func, &buf[0], static_cast<int>(buf.size()));
    }
    int DoNull(int func) { return m.DoFunc(&ser, 1, func, nullptr, 0); }
    // Scripts the answers of one whole test.
    void TestAnswers() { ser.Reply(B(kOk)).Reply(B(kCsq)).Reply(B(kCpin)).Reply(B(kCops)); }
    void InitAnswers(int option = 0) {
        ser.Reply(B(kOk));
        if (option == 0 || option == 1) ser.Reply(B(kOk));
        if (option == 0) ser.Reply(B("\r\n+ESIMS: 1\r\n\r\nOK\r\n")).Reply(B(kCops));
        ser.Reply(B(kCsq)).Reply(B(kOk)).Reply(B(kOk));
    }
    std::vector<std::string> Sent() { return Texts(ser.writes); }
    void Forget() {
        ser.writes.clear();
        waits.waits.clear();
        ser.readCaps.clear();
        events.clear();
    }
    LogFolder log;
};

TEST_F(GsmTest, TheTestCommandByCommand) {
    TestAnswers();
    EXPECT_EQ(1, DoNull(0));
    EXPECT_EQ((std::vector<std::string>{"AT\r", "AT+CSQ\r", "AT+CPIN?\r", "AT+COPS?\r"}), Sent());
    EXPECT_EQ((std::vector<unsigned>{500, 500, 500, 500}), waits.waits);
    EXPECT_EQ((std::vector<int>{16, 128, 128, 128}), ser.readCaps);
    for (const std::string& e : events) EXPECT_NE("text", e.substr(0, 4)) << "Write, not WriteText";
    EXPECT_TRUE(log.Has("write AT:3\r\n"));
    EXPECT_TRUE(log.Has("GsmTest try: 0 \n"));
    EXPECT_TRUE(log.Has("[CSMAlmGsm::DoFunc] addr=1, func=0, buf=\n"));

    // Variants 2, 3 and others end the test after "AT".
    for (int option : {2, 3, 7}) {
        Forget();
        item.nOption = option;
        ser.Reply(B(kOk));
        EXPECT_EQ(1, DoNull(0)) << option;
        EXPECT_EQ((std::vector<std::string>{"AT\r"}), Sent());
    }
}

// Each answer that fails the test, and the five tries it then gets: 1 s
// after each failure, "GsmTest try: 5" and "GsmTest try Error: 5".
TEST_F(GsmTest, EveryFailingAnswerOfTheTestAndItsFiveTries) {
    const struct {
        const char* what;
        std::vector<std::string> answers;
        size_t writes;
    } cases[] = {
        {"silence", {""}, 1},
        {"no OK", {"\r\nERROR\r\n"}, 1},
        {"no signal answer", {kOk, ""}, 2},
        {"weak signal (the blank after the colon)", {kOk, "\r\n+CSQ: 5,99\r\n\r\nOK\r\n"}, 2},
        {"signal 9", {kOk, "+CSQ: 9,99\r\nOK\r\n"}, 2},
        {"signal not known", {kOk, "+CSQ: 99,99\r\nOK\r\n"}, 2},
        {"no colon", {kOk, "+CSQ 15,99\r\nOK\r\n"}, 2},
        {"no comma", {kOk, "+CSQ: 15\r\nOK\r\n"}, 2},
        {"no digits", {kOk, "+CSQ: ,99\r\nOK\r\n"}, 2},
        {"SIM card silent", {kOk, kCsq, ""}, 3},
        {"operator silent", {kOk, kCsq, kCpin, ""}, 4},
        {"no operator", {kOk, kCsq, kCpin, "\r\n+COPS: 0\r\n\r\nOK\r\n"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        for (int t = 0; t < 5; ++t)
            for (const std::string& a : c.answers) ser.Reply(B(a));
        EXPECT_EQ(0, DoNull(34));
        EXPECT_EQ(5 * c.writes, ser.writes.size());
        unsigned retries = 0;
        for (unsigned w : waits.waits) retries += w == 1000 ? 1 : 0;
        EXPECT_EQ(5u, retries);
        while (ser.Unanswered()) ser.Write("", 0);
    }
    EXPECT_TRUE(log.Has("GsmTest try: 5 \n"));
    EXPECT_TRUE(log.Has("GsmTest try Error: 5 \n"));
    EXPECT_TRUE(log.Has("[CSMAlmGsm::GsmTest] Read AT Error\r\n"));
    EXPECT_TRUE(log.Has("[CSMAlmGsm::GsmTest] Check AT Error\r\n"));

    // A modem that never answers: 7.5 s of kept waits, nothing slept.
    Forget();
    EXPECT_EQ(0, DoNull(3));
    EXPECT_EQ(7500u, waits.Total());

    // A SIM card not ready restarts the modem and clears the flag.
    Forget();
    ser.Reply(B(kOk)).Reply(B(kCsq)).Reply(B("\r\n+CPIN: SIM PIN\r\n")).Reply(B(kOk));
    TestAnswers();
    EXPECT_EQ(1, DoNull(0));
    EXPECT_EQ("AT+CFUN=1,1\r", Sent()[3]);
    EXPECT_EQ((std::vector<unsigned>{500, 500, 500, 2500, 1000, 500, 500, 500, 500}), waits.waits);
    EXPECT_TRUE(log.Has("GsmTest try: 1 \n"));

    // A closed channel: nothing written, 0.
    Forget();
    ser.open = false;
    EXPECT_EQ(0, DoNull(0));
    EXPECT_TRUE(ser.writes.empty());
}

TEST_F(GsmTest, InitialisationPerVariant) {
    const struct {
        int option;
        std::vector<std::string> sent;
    } cases[] = {
        {0,
         {"ATZ\r", "ATE0\r", "AT+ESIMS?\r", "AT+COPS?\r", "AT+CSQ\r", "AT+CMGF=0\r",
          "AT+CMEE=2\r"}},
        {1, {"ATZ\r", "ATE0\r", "AT+CSQ\r", "AT+CMGF=0\r", "AT+CMEE=2\r"}},
        {2, {"ATZ\r", "AT+CSQ\r", "AT+CMGF=0\r", "AT+CMEE=2\r"}},
    };
    for (const auto& c : cases) {
        Forget();
        item.nOption = c.option;
        if (c.option < 2)
            TestAnswers();
        else
            ser.Reply(B(kOk));
        InitAnswers(c.option);
        EXPECT_EQ(1, DoNull(1)) << c.option;
        std::vector<std::string> sent = Sent();
        sent.erase(sent.begin(), sent.begin() + (c.option < 2 ? 4 : 1));
        EXPECT_EQ(c.sent, sent);
        EXPECT_EQ(1000u, waits.waits.back());
        EXPECT_TRUE(m.Inited());
        EXPECT_EQ(15, m.Signal());
        EXPECT_EQ(15, m.DataVal(1));
    }
}

// Each answer that fails the initialisation; the flag stays clear.
TEST_F(GsmTest, EveryFailingAnswerOfTheInitialisation) {
    const char* esims = "\r\n+ESIMS: 1\r\n\r\nOK\r\n";
    const struct {
        const char* what;
        std::vector<std::string> answers;
        const char* logLine;
    } cases[] = {
        {"ATZ silent", {""}, "[CSMAlmGsm::GsmInit] Read AT Error\r\n"},
        {"ATZ without OK", {"ERROR"}, "[CSMAlmGsm::GsmInit] Check AT Error\r\n"},
        {"ATE0 without OK", {kOk, "ERROR"}, nullptr},
        {"no SIM", {kOk, kOk, "\r\n+ESIMS: 0\r\n\r\nOK\r\n"}, nullptr},
        {"operator silent", {kOk, kOk, esims, ""}, nullptr},
        {"signal silent",
         {kOk, kOk, esims, kCops, ""},
         "[CSMAlmGsm::GsmInit] Read \"AT+CSQ\" Error"},
        {"signal 5 (the blank after the colon)",
         {kOk, kOk, esims, kCops, "\r\n+CSQ: 5,99\r\n\r\nOK\r\n"},
         "[CSMAlmGsm::GsmInit] Check \"AT+CSQ\" Error\r\n"},
        {"signal without its comma", {kOk, kOk, esims, kCops, "\r\n+CSQ: 20\r\nOK\r\n"}, nullptr},
        {"signal without a number", {kOk, kOk, esims, kCops, "\r\n+CSQ: x,99\r\nOK\r\n"}, nullptr},
        {"PDU mode silent",
         {kOk, kOk, esims, kCops, kCsq, ""},
         "[CSMAlmGsm::GsmInit] Read \"AT+CMGF=0\" Error\r\n"},
        {"errors silent",
         {kOk, kOk, esims, kCops, kCsq, kOk, ""},
         "[CSMAlmGsm::GsmInit] Check \"AT+CMEE=2\" Error\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        TestAnswers();
        for (const std::string& a : c.answers) ser.Reply(B(a));
        EXPECT_EQ(0, DoNull(1));
        EXPECT_FALSE(m.Inited());
        if (c.logLine) {
            EXPECT_TRUE(log.Has(c.logLine));
        }
        while (ser.Unanswered()) ser.Write("", 0);
    }
    // "+CSQ: 6,99" is the weakest that passes.
    Forget();
    TestAnswers();
    ser.Reply(B(kOk)).Reply(B(kOk)).Reply(B(esims)).Reply(B(kCops));
    ser.Reply(B("+CSQ:6,99\r\nOK\r\n")).Reply(B(kOk)).Reply(B(kOk));
    EXPECT_EQ(1, DoNull(1));
    EXPECT_EQ(6, m.Signal());
}

TEST_F(GsmTest, ServiceCentre) {
    const struct {
        int option;
        const char* answer;
        int result;
        const char* smsc;
    } cases[] = {
        {0, kSmsc, 13, "8613800000500"},
        {1, "\r\n+CSCA: \"8613800000500\",129\r\n\r\nOK\r\n", 13, "8613800000500"},
        {0, "\r\n+CSCA: \"13800000500\",129\r\n\r\nOK\r\n", 0, ""},        // 11 characters
        {0, "\r\n+CSCA: \"+86138000005\",145\r\nOK\r\n", 0, ""},           // 12 characters
        {0, "\r\n+CSCA: \"+8613800000500\r\nOK\r\n", 0, ""},               // no closing quote
        {0, "\r\n+CSCA: \"+86138000x0500\",145\r\nOK\r\n", 0, ""},         // not digits
        {0, "\r\n+CSCA: \"+8613800000500123\",145\r\nOK\r\n", 0, ""},      // 16 digits
        {0, "\r\n+CSCA: \"+8613800000500\",145\r\n\r\nERROR\r\n", 0, ""},  // no OK
        {0, "\r\nOK\r\n", 0, ""},                                          // OK alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Forget();
        item.nOption = c.option;
        TestAnswers();
        ser.Reply(B(c.answer));
        EXPECT_EQ(c.result, DoNull(2));
        EXPECT_EQ(c.smsc, m.Smsc());
        EXPECT_EQ("AT+CSCS=\"GSM\";+CSCA?\r\n", Sent().back());
        EXPECT_EQ(22u, ser.writes.back().size());
    }
    EXPECT_TRUE(log.Has("获取当前的服务中心地址失败!\r\n"));

    // The other variants ask in two commands; the first must say OK.
    Forget();
    item.nOption = 2;
    ser.Reply(B(kOk)).Reply(B("+CSCS: (\"GSM\",\"UCS2\")\r\nOK\r\n")).Reply(B(kSmsc));
    EXPECT_EQ(13, DoNull(2));
    EXPECT_EQ((std::vector<std::string>{"AT\r", "AT+CSCS=?\r\n", "AT+CSCA?\r\n"}), Sent());
    Forget();
    ser.Reply(B(kOk)).Reply(B("ERROR\r\n"));
    EXPECT_EQ(0, DoNull(2));
    EXPECT_TRUE(log.Has("[CSMAlmGsm::GsmSmsc] Check \"AT+CSCS=?\" Error\r\n"));
}

// A message from the test to the modem's "OK": the unit made with the
// service centre read, the number with its "86".
TEST_F(GsmTest, AMessageFromTestToDelivery) {
    EXPECT_EQ(13, Do(31, "13912345678"));
    EXPECT_EQ("8613912345678", m.Phone());
    TestAnswers();
    InitAnswers();
    ser.Reply(B(kSmsc)).Reply(B("\r\n> ")).Reply(B("\r\n+CMGS: 7\r\n\r\nOK\r\n"));
    EXPECT_EQ(1, Do(35, "abc"));
    const std::vector<std::string> sent = Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ("AT+CMGS=21\r", sent[sent.size() - 2]);
    EXPECT_EQ("0891683108000005F011000D91683119325476F800080006006100620063\x1A", sent.back());
    EXPECT_TRUE(log.Has("[CSMAlmGsm::GsmSms] Send GSM OK!\r\n"));
    // Initialised and with its service centre, the next message is the test
    // and the send.
    Forget();
    TestAnswers();
    ser.Reply(B("\r\n> ")).Reply(B("\r\n+CMGS: 8\r\n\r\nOK\r\n"));
    EXPECT_EQ(1, Do(3, "8613900001111;" + std::string("告警")));
    EXPECT_EQ("8613900001111", m.Phone());
    EXPECT_EQ(6u, ser.writes.size());
    // The modem refuses: "errno=2".
    Forget();
    TestAnswers();
    ser.Reply(B("\r\n> ")).Reply(B("\r\n+CMS ERROR: 330\r\n"));
    EXPECT_EQ(0, DoNull(34));
    EXPECT_TRUE(log.Has("[CSMAlmGsm::GsmSms] Send GSM Error! errno=2\r\n"));

    // Variants 2 and 3 send without a service centre and end with CR LF.
    Forget();
    item.nOption = 2;
    ser.Reply(B(kOk)).Reply(B("\r\n> ")).Reply(B("\r\nOK\r\n"));
    EXPECT_EQ(1, DoNull(34));
    EXPECT_EQ(
        "0011000D9168310900101"
        "1F1"
        "00080004544A8B66\x1A\r\n",
        Sent().back());
}

TEST_F(GsmTest, WhatTheHostHandsOverIsBounded) {
    EXPECT_EQ(13, Do(31, "8613912345678")) << "kept as it is";
    EXPECT_EQ(0, Do(31, "1391234567890123")) << "18 digits with 86";
    EXPECT_EQ("", m.Phone()) << "a refused number clears the one before";
    EXPECT_EQ(15, Do(31, "1391234567890"));
    EXPECT_EQ(0, Do(31, "139-1234-5678"));
    EXPECT_EQ(0, DoNull(31));
    EXPECT_EQ("", m.Phone());

    const std::string alarm = "告警";
    std::string text;
    while (text.size() < 600) text += alarm;
    EXPECT_EQ(510, Do(32, text)) << "cut before the half character at byte 511";
    EXPECT_EQ(511, Do(32, "x" + text));
    EXPECT_EQ(511, Do(32, std::string(700, 'a')));
    EXPECT_EQ(0, DoNull(32));
    EXPECT_EQ("", m.Text());
    EXPECT_EQ(3, Do(33, "aux"));
    // len bounds what is read: 4 bytes of a longer buffer.
    char buf[] = "abcdefgh";
    EXPECT_EQ(4, m.DoFunc(&ser, 1, 32, buf, 4));
    EXPECT_EQ("abcd", m.Text());
    // A number part beyond 128 bytes is refused with the send.
    TestAnswers();
    InitAnswers();
    ser.Reply(B(kSmsc));
    EXPECT_EQ(0, Do(3, std::string(130, '1') + ";x"));
    EXPECT_EQ("", m.Phone());
    // Codes 30 to 33 do not need the channel; 30 without data does nothing.
    ser.open = false;
    Forget();
    EXPECT_EQ(1, DoNull(30));
    EXPECT_EQ(2, Do(32, "ok"));
    EXPECT_EQ(0, DoNull(1));
    EXPECT_TRUE(ser.writes.empty());
}

TEST_F(GsmTest, PollAndRows) {
    // The poll asks the modem nothing.
    EXPECT_EQ(1, Poll({}));
    EXPECT_TRUE(ser.writes.empty());
    EXPECT_TRUE(log.Has("[P01] SMAlmGsm: s=0 \r\n"));
    EXPECT_EQ(0, m.DataGet(nullptr, 1, 0));
    ser.open = false;
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    ser.open = true;

    TestAnswers();
    InitAnswers();
    ASSERT_EQ(1, DoNull(1));
    int alarms[1] = {1};
    EXPECT_EQ(1, m.DataUpd(0, alarms, nullptr, -1, nullptr));
    EXPECT_EQ((Row{"0", "0", "15", "1"}),
              LiveRow("select State,SnapID,Signal,iSignal from tbAlmGsm where SID=21"));
    int snap = 9;
    EXPECT_EQ(1, m.DataUpd(17, alarms, &snap, 21, nullptr));
    EXPECT_EQ((Row{"1", "9", "15"}), LiveRow("select State,SnapID,Signal from tbAlmGsm"));
    EXPECT_EQ(1, m.DataUpd(0, nullptr, nullptr, 21, nullptr));
    EXPECT_EQ((Row{"2", "0", "2"}), LiveRow("select State,Signal,iSignal from tbAlmGsm"))
        << "a fault stores no signal";
    // The history database takes the update instead of the live one.
    second.Exec("drop table tbAlmGsm");
    EXPECT_EQ(0, m.DataUpd(0, alarms, nullptr, 21, &second)) << "no tbAlmGsm there";
    EXPECT_EQ("-1", LiveRow("select State from tbAlarm where SID=21").at(0))
        << "tbAlarm is the device's row, not updated";
    // Registration.
    EXPECT_EQ((Row{"2561", "2560", "短信猫 QX-ALM PT", "232接口,支持短信 彩信 GPRS等"}),
              LiveRow("select * from tbSMType where Type=2561"));
    EXPECT_EQ((Row{"2561", "0", "1", "Signal", "1", "信号强度", "0", "1", "0", "2",
                   "最弱|可发出短信最弱强度", "0", "", "0", ""}),
              LiveRow("select * from tbSMDef where Type=2561"));
    EXPECT_EQ(1, second.TableExists("tbAlarm"));
    EXPECT_EQ(12, m.GetMask());
    EXPECT_EQ(-1, m.DataVal(2));
}

// A fresh database: without the host's tbAlmGsm the store fails.
TEST(GsmModule, StoresNothingWithoutTheHostsTable) {
    TestDb live;
    live.Exec("drop table tbAlmGsm");
    CSMAlmGsm m;
    m.SetDb(&live, 0);
    int alarms[1] = {0};
    EXPECT_EQ(0, m.DataUpd(0, alarms, nullptr, 1, nullptr));
    CSMAlmGsm none;
    EXPECT_EQ(0, none.DataUpd(0, alarms, nullptr, 1, nullptr));
}

}  // namespace
