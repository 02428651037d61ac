// The floors qxsm_perf measures the reference host against.
//
//   qxsm_perf_floor LIB DB
//     a host's resident memory: a program that only loads the library
//     (dlopen, GetSMManager) and opens an SQLite database in WAL mode, as
//     every host of the library does;
//   qxsm_perf_floor poll PORT DIR CYCLES
//     a host's CPU per poll: a program that reads the temperature sensor's
//     two registers with libmodbus (unit 1, 115200 baud, 8N1) and stores
//     what a poll must store, the current row, the brief and one history
//     row, with three prepared statements (WAL, synchronous=NORMAL, one
//     transaction per database), CYCLES times.  FloorPoll is one poll.
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef QXSM_FLOOR_MODBUS
#include <modbus.h>
#endif

namespace {

int MemoryFloor(const char* lib, const char* path) {
    void* h = dlopen(lib, RTLD_NOW);
    if (!h) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using GetManager = void* (*)();
    auto get = reinterpret_cast<GetManager>(dlsym(h, "GetSMManager"));
    if (!get || !get()) return 1;
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
    const int rc = sqlite3_exec(db,
                                "pragma journal_mode=WAL;pragma synchronous=NORMAL;"
                                "create table if not exists t(a);insert into t values(1)",
                                nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}

#ifdef QXSM_FLOOR_MODBUS

struct Floor {
    modbus_t* bus = nullptr;
    sqlite3 *live = nullptr, *hist = nullptr;
    sqlite3_stmt *row = nullptr, *brief = nullptr, *history = nullptr;
};

bool Run(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    return false;
}

bool Step(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE;
}

// One poll: the two registers, then the rows.
__attribute__((noinline)) bool FloorPoll(Floor& f) {
    uint16_t regs[2];
    if (modbus_read_registers(f.bus, 0, 2, regs) != 2) return false;
    const int hum = regs[0], tem = regs[1];
    char text[64];
    snprintf(text, sizeof text, "T:%.1f H:%.1f", tem / 10.0, hum / 10.0);
    sqlite3_bind_int(f.row, 1, tem);
    sqlite3_bind_int(f.row, 2, hum);
    sqlite3_bind_text(f.brief, 1, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(f.history, 1, tem);
    sqlite3_bind_int(f.history, 2, hum);
    return Run(f.live, "begin") && Step(f.row) && Step(f.brief) && Run(f.live, "commit") &&
           Run(f.hist, "begin") && Step(f.history) && Run(f.hist, "commit");
}

int PollFloor(const char* port, const std::string& dir, int cycles) {
    Floor f;
    f.bus = modbus_new_rtu(port, 115200, 'N', 8, 1);
    if (!f.bus || modbus_set_slave(f.bus, 1) != 0 || modbus_connect(f.bus) != 0) {
        fprintf(stderr, "%s: %s\n", port, modbus_strerror(errno));
        return 1;
    }
    if (sqlite3_open((dir + "/floor-live.db").c_str(), &f.live) != SQLITE_OK ||
        sqlite3_open((dir + "/floor-hist.db").c_str(), &f.hist) != SQLITE_OK)
        return 1;
    for (sqlite3* db : {f.live, f.hist})
        if (!Run(db, "pragma journal_mode=WAL;pragma synchronous=NORMAL")) return 1;
    if (!Run(f.live,
             "create table if not exists now(SID INTEGER PRIMARY KEY,DateUpd,Tem,Hum);"
             "create table if not exists brief(SID INTEGER PRIMARY KEY,LastUpd,Brief);"
             "insert or ignore into now(SID) values(1);insert or ignore into brief(SID) "
             "values(1)") ||
        !Run(f.hist,
             "create table if not exists hist(DID INTEGER PRIMARY KEY,SID,DateUpd,Tem,Hum)"))
        return 1;
    if (sqlite3_prepare_v2(f.live,
                           "update now set DateUpd=datetime('now','localtime'),Tem=?1,Hum=?2 "
                           "where SID=1",
                           -1, &f.row, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(f.live,
                           "update brief set LastUpd=datetime('now','localtime'),Brief=?1 where "
                           "SID=1",
                           -1, &f.brief, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(f.hist,
                           "insert into hist(SID,DateUpd,Tem,Hum) values(1,"
                           "datetime('now','localtime'),?1,?2)",
                           -1, &f.history, nullptr) != SQLITE_OK)
        return 1;
    int failed = 0;
    for (int c = 0; c < cycles; ++c) failed += FloorPoll(f) ? 0 : 1;
    for (sqlite3_stmt* st : {f.row, f.brief, f.history}) sqlite3_finalize(st);
    sqlite3_close(f.live);
    sqlite3_close(f.hist);
    modbus_close(f.bus);
    modbus_free(f.bus);
    if (failed) fprintf(stderr, "%d of %d polls failed\n", failed, cycles);
    return failed * 10 > cycles ? 1 : 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "poll") {
#ifdef QXSM_FLOOR_MODBUS
        return PollFloor(argv[2], argv[3], atoi(argv[4]));
#else
        fprintf(stderr, "built without libmodbus (libmodbus-dev)\n");
        return 3;
#endif
    }
    if (argc != 3) {
        fprintf(stderr, "usage: qxsm_perf_floor LIB DB | poll PORT DIR CYCLES\n");
        return 2;
    }
    return MemoryFloor(argv[1], argv[2]);
}
