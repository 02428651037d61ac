// Timings of the hot paths of a polling cycle: frame checks and one sensor's
// poll-and-store against SQLite.  Run: build/bench/qxsm_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/Bench.h"
#include "hostkit/SerPort.h"
#include "modules/env/SMEnvir.h"
#include "proto/BufHelper.h"
#include "sim/SimBus.h"

namespace {

void BM_Crc16Modbus256(benchmark::State& st) {
    std::vector<unsigned char> frame(255, 0x5A);
    for (auto _ : st) benchmark::DoNotOptimize(CBufHelper::crc16(frame.data(), 255));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 255);
}
BENCHMARK(BM_Crc16Modbus256);

void BM_YdCheck(benchmark::State& st) {
    unsigned char info[64], frame[256];
    for (int i = 0; i < 64; ++i) info[i] = static_cast<unsigned char>(i);
    int n = CBufHelper::YdCmd(frame, 1, 0x2A, 0x42, 0x21, info, 64);
    for (auto _ : st) benchmark::DoNotOptimize(CBufHelper::YdChk(frame, n));
}
BENCHMARK(BM_YdCheck);

// One temperature/humidity sensor: DoItem, DataGet over a scripted channel
// (waits skipped), DataUpd into in-memory SQLite with a history row.
void BM_EnvirPollAndStore(benchmark::State& st) {
    bench::WaitRecorder waits;
    bench::ScriptedSer ser;
    bench::TestDb live, second;
    CSMEnvir m;
    m.SetDb(&live, 0);
    m.SetDb(&second, 1);
    m.RegDb(&live, 0);
    tagSMItem item = bench::MakeItem(1, 0x0500, 1, 0, &ser);
    live.AddDetail(1, 0x0500);
    m.DoItem(&item, 0);
    m.ChkDb(&item);
    const bench::Bytes reply = bench::Hex("01 03 04 02 1C 00 FD FB CC");
    int alarms[1] = {0};
    for (auto _ : st) {
        ser.Reply(reply);
        m.DoItem(&item, 0);
        if (!m.DataGet(&ser, 1, 0)) st.SkipWithError("poll failed");
        m.DataUpd(0, alarms, nullptr, -1, &second);
        ser.writes.clear();
        waits.waits.clear();
    }
}
BENCHMARK(BM_EnvirPollAndStore);

// One temperature/humidity poll as a host makes it: the termios channel on
// the simulated bus at 9600 baud, whose device answers paced like a real
// line (8 request bytes, 3.5 characters of silence, 9 reply bytes: about
// 19 ms).  Arg 0: the module's default wait, which ends when the reply has
// arrived; arg 100: a wait the caller sets, kept in full.
void BM_EnvirPollPaced9600(benchmark::State& st) {
    qxsim::Simulator sim;
    std::string err;
    if (!sim.LoadText("[bus:b]\n[dev:th]\nbus = b\nkind = modbus\nunit = 1\nhr:0 = 540\n"
                      "hr:1 = 253\n",
                      &err) ||
        !sim.StartAll(&err)) {
        st.SkipWithError(err.c_str());
        return;
    }
    CSerPort port;
    port.Configure(sim.Bus("b")->SlavePath().c_str(), 9600, 8, 'N', 1);
    if (!port.Open(0)) {
        st.SkipWithError(port.LastError());
        return;
    }
    CSMEnvir m;
    tagSMItem item = bench::MakeItem(1, 0x0500, 1, 0, &port);
    m.DoItem(&item, 0);
    const int wait = static_cast<int>(st.range(0));
    for (auto _ : st) {
        if (!m.DataGet(&port, 1, wait)) st.SkipWithError("poll failed");
    }
    port.Close();
    sim.StopAll();
}
BENCHMARK(BM_EnvirPollPaced9600)
    ->Arg(0)
    ->Arg(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
