// The floor of a host's resident memory: a program that only loads the
// library (dlopen, GetSMManager) and opens an SQLite database in WAL mode,
// as every host of the library does.  Run by qxsm_perf: perf_floor LIB DB.
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qxsm_perf_floor LIB DB\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using GetManager = void* (*)();
    auto get = reinterpret_cast<GetManager>(dlsym(lib, "GetSMManager"));
    if (!get || !get()) return 1;
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[2], &db) != SQLITE_OK) return 1;
    const int rc = sqlite3_exec(db,
                                "pragma journal_mode=WAL;pragma synchronous=NORMAL;"
                                "create table if not exists t(a);insert into t values(1)",
                                nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}
