// The serial camera: its set-up dialogue (tries, waits, the channel's read
// waits), the picture read in pieces up to the buffer's end, the picture
// file under the unit's picture folder, and what a failed file leaves.  The
// protocol's plain cases are transcripts (tests/transcripts/camera.txt).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ModuleTest.h"
#include "core/Seams.h"
#include "modules/access/SMCamera.h"

using namespace bench;

namespace {

const char kReset[] = "56 00 26", kResume[] = "56 00 36 01 03", kCompression[] = "56 00 31 05 01";
const char kImageSize[] = "56 00 31 05 04";

// A picture of `n` bytes: the JPEG start marker, bytes that count, the end marker.
Bytes Picture(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    p[0] = 0xFF, p[1] = 0xD8, p[n - 2] = 0xFF, p[n - 1] = 0xD9;
    return p;
}
Bytes LengthAnswer(uint32_t n) {
    return Bytes{0x76,
                 0x00,
                 0x34,
                 0x00,
                 0x04,
                 static_cast<uint8_t>(n >> 24),
                 static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)};
}
// The picture answer: header, picture, trailer.
Bytes PictureAnswer(const Bytes& pic) {
    Bytes a = Hex("76 00 32 00 00");
    a.insert(a.end(), pic.begin(), pic.end());
    const Bytes trailer = Hex("76 00 32 00 00");
    a.insert(a.end(), trailer.begin(), trailer.end());
    return a;
}

struct CameraTest : ModuleTest<CSMCamera> {
    CameraTest() : ModuleTest(5, 0x0C00, 1), clock(2010, 6, 9, 8, 5, 3) {}
    void SetUp() override {
        std::filesystem::create_directories(flash.File("www/wwwpub/images"));
        std::filesystem::create_directories(flash.File("tmp"));
        qxsm::SetFlashRoot(flash.path().c_str());
        ModuleTest::SetUp();
    }
    void TearDown() override { qxsm::SetFlashRoot(nullptr); }

    std::string PicturePath(const char* name) { return std::string(qxsm::PictureDir()) + name; }
    std::string Log() { return ReadFile(qxsm::LogPath()); }
    // The commands written, by their first bytes.
    std::vector<std::string> Commands(size_t bytes) {
        std::vector<std::string> out;
        for (const Bytes& w : ser.writes)
            out.push_back(
                HexOf(Bytes(w.begin(), w.begin() + static_cast<long>(std::min(bytes, w.size())))));
        return out;
    }
    std::string Name() { return reinterpret_cast<const char*>(m.Data() + 2); }
    // One snapshot whose camera answers freeze, length and the picture.
    int Snapshot(const Bytes& pic) {
        return Poll({Hex("76 00 36 00 00"), LengthAnswer(static_cast<uint32_t>(pic.size())),
                     PictureAnswer(pic)});
    }

    TempDir flash;
    FixedClock clock;
    QuietConsole quiet;
};

// Every set-up step as the camera answers it: the reset is tried three
// times whatever goes wrong, the resume and the compression three times on
// a wrong answer but not on none, and the image size's three tries are
// its write's.
TEST_F(CameraTest, SetUpTriesEachStepAsItsDialogueSays) {
    const Bytes kReady = Hex("76 00 26 00"), kResumed = Hex("76 00 36 00 00");
    const Bytes kSet = Hex("76 00 31 00 00"), kWrong = Hex("76 00 31 01 00");
    const Bytes kNone;
    const int kAsked = ScriptedSer::kAsAsked;
    const struct {
        const char* what;
        std::vector<Bytes> replies;  // one per write, in order
        std::deque<int> counts;      // what the writes report
        int result;
        std::vector<std::string> writes;  // the commands, by their first five bytes
    } cases[] = {
        {"all at once",
         {kReady, kResumed, kSet, kSet},
         {},
         1,
         {"56 00 26 00", kResume, kCompression, kImageSize}},
        {"the reset on its third try",
         {kNone, Hex("76 00 27 00"), kReady, kResumed, kSet, kSet},
         {},
         1,
         {"56 00 26 00", "56 00 26 00", "56 00 26 00", kResume, kCompression, kImageSize}},
        {"no reset", {kNone, kNone, kNone}, {}, 0, {"56 00 26 00", "56 00 26 00", "56 00 26 00"}},
        {"a reset cut short", {kReady}, {3}, 0, {"56 00 26 00"}},
        {"the resume answered wrongly three times",
         {kReady, Hex("76 00 36 01 00"), B("Init"), Hex("00 00"), kSet},
         {},
         0,
         {"56 00 26 00", kResume, kResume, kResume}},
        {"the resume unanswered", {kReady, kNone}, {}, 0, {"56 00 26 00", kResume}},
        {"the compression on its second try",
         {kReady, kResumed, kWrong, kSet, kSet},
         {},
         1,
         {"56 00 26 00", kResume, kCompression, kCompression, kImageSize}},
        {"the compression unanswered",
         {kReady, kResumed, kNone},
         {},
         0,
         {"56 00 26 00", kResume, kCompression}},
        {"the image size written whole on its third try",
         {kReady, kResumed, kSet, kNone, kNone, kSet},
         {kAsked, kAsked, kAsked, 8, 0},
         1,
         {"56 00 26 00", kResume, kCompression, kImageSize, kImageSize, kImageSize}},
        {"the image size never written whole",
         {kReady, kResumed, kSet},
         {kAsked, kAsked, kAsked, 8, 8, -1},
         0,
         {"56 00 26 00", kResume, kCompression, kImageSize, kImageSize, kImageSize}},
        {"the image size refused: no second try",
         {kReady, kResumed, kSet, kWrong, kSet},
         {},
         0,
         {"56 00 26 00", kResume, kCompression, kImageSize}},
    };
    item.nOption = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSMCamera cam;
        cam.DoItem(&item, 0);
        ScriptedSer line;
        for (const Bytes& r : c.replies) line.Reply(r);
        line.counts = c.counts;
        EXPECT_EQ(c.result, cam.DoFunc(&line, 1, 0, nullptr, 0));
        std::vector<std::string> writes;
        for (const Bytes& w : line.writes)
            writes.push_back(HexOf(Bytes(w.begin(), w.begin() + std::min<long>(5, w.size()))));
        std::vector<std::string> want;
        for (const std::string& w : c.writes) want.push_back(HexOf(Hex(w)));
        EXPECT_EQ(want, writes);
        EXPECT_EQ(1, line.purges);
    }
}

// The resume is read at once with the channel's own wait (-1), every other
// answer with 0; the reset's answer may carry 200 bytes of the camera's
// greeting, the others 20.  The log tells each step.
TEST_F(CameraTest, SetUpReadsAndLogLines) {
    item.nOption = 1;
    ser.Reply("76 00 26 00")
        .Reply("76 00 36 00 00")
        .Reply("76 00 31 00 00")
        .Reply("76 00 31 00 00");
    ASSERT_EQ(1, m.DoFunc(&ser, 1, 0, nullptr, 0));
    EXPECT_EQ((std::vector<int>{200, 20, 20, 20}), ser.readCaps);
    EXPECT_EQ((std::vector<int>{0, -1, 0, 0}), ser.readWaits);
    EXPECT_EQ((std::vector<unsigned>{1000, 100, 100, 100, 100, 100}), waits.waits);
    const std::string log = Log();
    for (const char* line :
         {"] SMCamera DoFunc 26\r\n", "] SMCamera DoFunc 26 ok\r\n", "] SMCamera DoFunc 36 ok\r\n",
          "] SMCamera DoFunc 31 ok\r\n", "] SMCamera DoFunc 31b: 1  write:9  read:5\r\n",
          "] SMCamera DoFunc ok\r\n"})
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;

    // The short form through the device's channel; none without one.
    item.pSer = nullptr;
    EXPECT_EQ(0, m.DoFunc(0, nullptr, 0));
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, 0, nullptr, 0));
    ser.open = false;
    ser.writes.clear();
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 0, nullptr, 0));
    EXPECT_TRUE(ser.writes.empty());
}

// A picture of 5000 bytes comes in five reads of up to 1024 bytes and one
// that brings nothing; the file holds exactly the picture.
TEST_F(CameraTest, APictureInSeveralReadsBecomesItsFile) {
    const Bytes pic = Picture(5000);
    ASSERT_EQ(1, Snapshot(pic));
    EXPECT_EQ((std::vector<int>{20, 20, 1024, 1024, 1024, 1024, 1024, 1024}), ser.readCaps);
    const std::string file = ReadFile(PicturePath("20100609080503.JPEG"));
    EXPECT_EQ(pic.size(), file.size());
    EXPECT_TRUE(Bytes(file.begin(), file.end()) == pic) << "the file is the picture, byte for byte";
    EXPECT_EQ(5000, m.DataVal(1));
    EXPECT_EQ("20100609080503.JPEG", Name());
    const char* name = reinterpret_cast<const char*>(m.Data() + 2);
    if (sizeof(void*) > sizeof(int)) {
        EXPECT_EQ(2, m.DataVal(2)) << "the name's place in Data()";
    } else {
        EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(name)), m.DataVal(2));
    }
    EXPECT_NE(std::string::npos, Log().find("SMCamera DataGet 32 1 len:5010  photolen:5000\r\n"));
    EXPECT_NE(std::string::npos, Log().find("SMCamera DataGet 34 ok: 13 88=5000\r\n"));
    EXPECT_NE(std::string::npos, Log().find("SMCamera DataGet: Type=99, SerDef=scripted\r\n"));

    // A picture of 70000 bytes keeps the low 16 bits of its length.
    const Bytes big = Picture(70000);
    FixedClock later(2010, 6, 9, 8, 5, 4);
    ASSERT_EQ(1, Snapshot(big));
    EXPECT_EQ(70000 - 65536, m.DataVal(1));
    EXPECT_EQ(70000u, ReadFile(PicturePath("20100609080504.JPEG")).size());
}

// The buffer holds the largest answer there is: a picture that fills it to
// the last byte is read and stored, what follows it is not read; a length
// that cannot fit is not asked for.
TEST_F(CameraTest, TheBufferBoundsEveryPicture) {
    const int kMax = CSMCamera::kPicBufSize - 5;
    const Bytes pic = Picture(static_cast<size_t>(kMax));
    ASSERT_EQ(1, Snapshot(pic));
    int total = 0;
    for (size_t i = 2; i < ser.readCaps.size(); ++i) total += ser.readCaps[i];
    EXPECT_EQ(CSMCamera::kPicBufSize, total) << "never a read past the buffer";
    EXPECT_EQ(static_cast<size_t>(kMax), ReadFile(PicturePath("20100609080503.JPEG")).size());

    ASSERT_EQ(0, Poll({Hex("76 00 36 00 00"), LengthAnswer(static_cast<uint32_t>(kMax + 1))}));
    EXPECT_EQ(2u, ser.writes.size()) << "no read request for a picture that cannot fit";
    for (uint32_t len : {0u, 1u, 0xFFFFFFFFu}) {
        ASSERT_EQ(0, Poll({Hex("76 00 36 00 00"), LengthAnswer(len)})) << len;
        EXPECT_EQ(2u, ser.writes.size()) << len;
    }
    EXPECT_EQ(kMax & 0xFFFF, m.DataVal(1)) << "failed polls keep the last picture";
}

// A picture that cannot be put on file is no snapshot: the poll fails, no
// file is left, and the block still names the last picture that is on file.
TEST_F(CameraTest, APictureThatCannotBeWrittenFailsThePoll) {
    ASSERT_EQ(1, Snapshot(Picture(300)));
    std::filesystem::remove_all(flash.File("www"));
    FixedClock later(2010, 6, 9, 8, 6, 0);
    EXPECT_EQ(0, Snapshot(Picture(400)));
    EXPECT_FALSE(FileExists(PicturePath("20100609080600.JPEG")));
    EXPECT_EQ(300, m.DataVal(1));
    EXPECT_EQ("20100609080503.JPEG", Name());

    // A folder where the file would go: nothing replaces it.
    std::filesystem::create_directories(PicturePath("20100609080600.JPEG"));
    EXPECT_EQ(0, Snapshot(Picture(400)));
    EXPECT_EQ(300, m.DataVal(1));
    int alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, -1, &second));
    EXPECT_EQ("20100609080503.JPEG", live.Text("select FileName from tbCamera where SID=5"));
}

// A picture answer that begins right but brings less than its length, or
// one without the start marker: the poll fails; only the latter pauses 2 s.
TEST_F(CameraTest, ShortAndForeignPictureAnswers) {
    const Bytes pic = Picture(3000);
    Bytes cut = PictureAnswer(pic);
    cut.resize(3004);  // header and all but one byte of the picture
    ASSERT_EQ(0, Poll({Hex("76 00 36 00 00"), LengthAnswer(3000), cut}));
    EXPECT_EQ((std::vector<unsigned>{300, 300, 300, 100, 300}), waits.waits);
    Bytes foreign = PictureAnswer(pic);
    foreign[5] = 0x00;
    ASSERT_EQ(0, Poll({Hex("76 00 36 00 00"), LengthAnswer(3000), foreign}));
    EXPECT_EQ((std::vector<unsigned>{300, 300, 300, 100, 300, 2000}), waits.waits);
    ASSERT_EQ(0, Poll({Hex("76 00 36 00 00"), LengthAnswer(3000), Bytes()}));
    EXPECT_EQ(0, m.DataVal(1));
    EXPECT_FALSE(FileExists(PicturePath("20100609080503.JPEG")));
}

// One stored snapshot: the statements as the camera's storage writes them,
// the file name doubled where it holds an apostrophe.
TEST(CameraStorage, StatementsOfAStoredSnapshot) {
    TracedDb live, hist;
    CSMCamera m;
    tagSMItem item = MakeItem(5, 0x0C01, 1);
    m.SetDb(&live, 0);
    m.RegDb(&live, 0);
    m.DoItem(&item, 0);
    ASSERT_EQ(1, m.ChkDb(&item));
    hist.Exec(live.Text("select sql from sqlite_master where name='tbCamera'").c_str());
    live.written.clear();
    hist.written.clear();
    snprintf(reinterpret_cast<char*>(m.Data() + 2), 50, "%s", "it's.JPEG");
    int alarms[1] = {0}, snap = 9;
    ASSERT_EQ(1, m.DataUpd(16, alarms, &snap, -1, &hist));
    const std::string now = "datetime(CURRENT_TIMESTAMP,'localtime')";
    EXPECT_EQ((std::vector<std::string>{
                  "update tbSubSysDetail set LastUpd=" + now + ",State=0 where sid=5 and type=3073",
                  "update tbSMBrief set LastUpd=" + now + ",Brief='文件名：it''s.JPEG' where sid=5",
                  "update tbCamera set DateUpd=" + now +
                      ",State=0,SnapID=9,FileName='it''s.JPEG' where sid=5"}),
              live.written);
    EXPECT_EQ((std::vector<std::string>{"insert into tbCamera(SID,DateUpd,State,SnapID,FileName) "
                                        "values(5," +
                                        now + ",0,9,'it''s.JPEG')"}),
              hist.written);
    EXPECT_EQ((Row{"3072", "3072", "相机 QX-CAM", "485接口..."}),
              live.Rows("select Type,Kind,Name,Note from tbSMType").at(0));
    EXPECT_EQ(0, live.Int("select count(*) from tbSMDef"));
}

}  // namespace
