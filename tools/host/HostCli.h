// Command line of qxsm-host: options, subcommands and the self-contained demo.
#ifndef QXSM_TOOLS_HOST_HOSTCLI_H
#define QXSM_TOOLS_HOST_HOSTCLI_H

#include <cstdio>
#include <string>
#include <vector>

namespace qxhost {

// Runs one command line (argv[0] is the program name) and returns the exit
// code: 0 success, 1 a failure at run time (port, database, library, device
// type), 2 a usage or unit-file error.
int RunHostCli(int argc, const char* const* argv, FILE* out, FILE* err);

// The demo's unit file and simulator file, as the demo writes them: the
// build embeds tools/demo/demo.ini and tools/demo/demo-sim.ini.
const char* DemoUnitIni();
const char* DemoSimIni();

// Writes the demo files into `dir` (created when missing).  A file that is
// there and differs from the demo's (the user edited it) is kept and named
// in *kept, unless `force`.  False with `err`.
bool WriteDemoFiles(const std::string& dir, bool force, std::vector<std::string>* kept,
                    std::string* err);

}  // namespace qxhost

#endif
