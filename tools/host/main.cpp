// qxsm-host: the reference host of libqxsm.
#include <sqlite3.h>

#include <csignal>
#include <cstdio>

#include "host/HostCli.h"
#include "host/HostUnit.h"

namespace {

void OnSignal(int) {
    qxhost::RequestStop();
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A reader that closed the pipe (`| head`) is seen as EPIPE on a write,
    // which ends the host quietly.
    signal(SIGPIPE, SIG_IGN);
    // The host asks SQLite for no memory figures: without them its every
    // allocation takes no lock.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return qxhost::RunHostCli(argc, argv, stdout, stderr);
}
