// The host kit keeps prepared statements by their shape: a statement must
// give exactly what its text gives, release its locks when done, report its
// failures as the text would, and leave alone every literal that chooses
// rows or names a result.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/Bench.h"
#include "hostkit/SqliteDb.h"
#include "hostkit/StatementCache.h"

namespace {

// One row of the shape table: a statement, whether ShapeOf takes it, and the text and parameters
// it must yield. Where shaped is false, only the refusal is checked and the other fields are
// ignored.
struct ShapeCase {
    const char* sql;
    bool shaped;
    // Null with shaped true means that the text is taken but no literal is lifted out of it, so
    // values and texts must be empty too.
    const char* shape;  // null: the text itself
    std::vector<long long> values;
    std::vector<std::string> texts = {};
    // One letter for each parameter in text order, i for an integer and t for a text. Values and
    // texts are separate lists, so only this string tells how they interleave: "titi" with {0, 7}
    // and {"localtime", "T:25.3 (ok), it's"} binds localtime, 0, the brief, then 7. A row with
    // texts must spell it out.
    const char* kinds = nullptr;  // null: as many integers as values
};

// Assigned and inserted literals are lifted out, and so are numbers set equal to a device key,
// while other conditions, limits and subqueries keep theirs. A sign stays in the text, so -5
// becomes -? with 5 as its value. A text's value is stored unquoted, its doubled quotes made
// single.
TEST(SqlShape, OnlyTheDataBecomeParameters) {
    const ShapeCase cases[] = {
        {"update tbEnvir set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=1,SnapID=0,"
         "Tem=248,Hum=540 where sid=7",
         true,
         "update tbEnvir set DateUpd=datetime(CURRENT_TIMESTAMP,?),State=?,SnapID=?,"
         "Tem=?,Hum=? where sid=?",
         {1, 0, 248, 540, 7},
         {"localtime"},
         "tiiiii"},
        {"insert into tbEnvir(SID,DateUpd,State,Tem) values(7,datetime(CURRENT_TIMESTAMP,"
         "'localtime'),1,-5)",
         true,
         "insert into tbEnvir(SID,DateUpd,State,Tem) values(?,datetime(CURRENT_TIMESTAMP,"
         "?),?,-?)",
         {7, 1, 5},
         {"localtime"},
         "itii"},
        // rows chosen by literals: planned with them (a partial index on State=1)
        {"delete from tbOnoff where State=1 and (DID not in(select DID from tbOnoff order by "
         "DateUpd desc limit 1000))",
         true,
         nullptr,
         {}},
        {"select State from tbSubSysDetail where State=0 and ID>3 order by ID limit 1",
         true,
         nullptr,
         {}},
        // a device's key, type and point pick its rows alone: the devices and
        // their points share a shape
        {"select State from tbSubSysDetail where SID = 7 and Type=1281 and Fld=0 limit 1",
         true,
         "select State from tbSubSysDetail where SID = ? and Type=? and Fld=? limit 1",
         {7, 1281, 0}},
        {"update tbDio set D01=1 where SIDD=12 and Fld=3 and b.sid=4 and SID<5 and SIDX=6 and "
         "Fld>2",
         true,
         "update tbDio set D01=? where SIDD=? and Fld=? and b.sid=? and SID<5 and SIDX=6 and "
         "Fld>2",
         {1, 12, 3, 4}},
        {"update t set a=1 where b in (select c from u where d=2)",
         true,
         "update t set a=? where b in (select c from u where d=2)",
         {1}},
        {"insert into t(a,b) select 5, 6 from u", true, nullptr, {}},
        {"update tbSMBrief set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime'),St=0,"
         "Brief='T:25.3 (ok), it''s' where sid=7",
         true,
         "update tbSMBrief set LastUpd=datetime(CURRENT_TIMESTAMP,?),St=?,Brief=? where sid=?",
         {0, 7},
         {"localtime", "T:25.3 (ok), it's"},
         "titi"},
        {"begin immediate", true, nullptr, {}},
        // quoted names, names with digits; the data's texts are parameters, the
        // texts that choose rows stay
        {"update \"tb 1\" set Name='a 5 b''7',sd1=3,[x 2]=4 where k='9'",
         true,
         "update \"tb 1\" set Name=?,sd1=?,[x 2]=? where k='9'",
         {3, 4},
         {"a 5 b'7"},
         "tii"},
        // forms that stay as written
        {"update t set a=1.5,b=0x10,c=007,d=1e3,e=12345678901234567890,f=.5 where id=2",
         true,
         nullptr,
         {}},
        // texts the cache does not shape
        {"update t set a=1 -- a note", false, nullptr, {}},
        {"update t set a=1 /* a note */", false, nullptr, {}},
        {"update t set a=? where b=1", false, nullptr, {}},
        {"update t set a=:v", false, nullptr, {}},
        {"update t set a=@v", false, nullptr, {}},
        {"update t set a=$v", false, nullptr, {}},
        {"update t set a='never closed", false, nullptr, {}},
        {"", false, nullptr, {}},
    };
    for (const ShapeCase& c : cases) {
        SqlShape s;
        const bool shaped = ShapeOf(c.sql, &s);
        EXPECT_EQ(c.shaped, shaped) << c.sql;
        // A wrong refusal has already been reported above; the shape is compared only when there
        // is one.
        if (!c.shaped || !shaped) continue;
        EXPECT_EQ(std::string(c.shape ? c.shape : c.sql), s.text) << c.sql;
        EXPECT_EQ(c.values, s.values) << c.sql;
        EXPECT_EQ(c.texts, s.texts) << c.sql;
        EXPECT_EQ(c.kinds ? std::string(c.kinds) : std::string(c.values.size(), 'i'), s.kinds)
            << c.sql;
    }
}

// A database file of its own for each test, with one table. Open reports success as 1 but Exec as
// 0, hence the different expected values in SetUp.
class KeptStatements : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, db.Open((dir.path() + "/t.db").c_str()));
        // The unique pair (sid, v) gives the failure test its constraint to break; the other tests
        // have to insert distinct pairs.
        ASSERT_EQ(0, db.Exec("create table t(id integer primary key, sid integer, v integer, "
                             "note text, unique(sid, v))"));
    }
    // Gives the first two columns of every row as text, so the query must select at least two. A
    // query that does not open yields no rows rather than a failure, which the caller sees as a
    // wrong result.
    std::vector<std::vector<std::string>> Rows(const char* sql) {
        std::vector<std::vector<std::string>> rows;
        const int h = db.OpenQuery(sql, -1);
        for (; h > 0 && !db.IsEof(h); db.MoveNext(h))
            rows.push_back({db.GetTextAt(h, 0), db.GetTextAt(h, 1)});
        if (h > 0) db.CloseQuery(h);
        return rows;
    }
    // Declared before db, so it is made first and destroyed last: the directory object outlives
    // the connection to the file in it.
    bench::TempDir dir;
    CSqliteDb db;
};

// Statements that differ only in their data share a shape, so a value left over from the run
// before would show up here as a wrong or repeated row.
TEST_F(KeptStatements, EveryRunBindsItsOwnValues) {
    for (int i = 0; i < 6; ++i) {
        const std::string sql = "insert into t(sid,v,note) values(" + std::to_string(i % 2 + 1) +
                                "," + std::to_string(i * 10) + ",'n" + std::to_string(i) + "')";
        ASSERT_EQ(0, db.Exec(sql.c_str())) << db.GetLastError();
        EXPECT_EQ(1, db.GetChanges());
    }
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"1", "0"}, {"2", "10"}, {"1", "20"}, {"2", "30"}, {"1", "40"}, {"2", "50"}}),
              Rows("select sid, v from t order by id"));
    // Three rows have sid 1: n0, n2 and n4, which become 100, 101 and 102. The last pass looks for
    // n6, matches nothing and still returns 0. The note stays in the text because it chooses rows,
    // so each pass has its own shape.
    for (int i = 0; i < 4; ++i) {
        const std::string sql = "update t set v=" + std::to_string(100 + i) +
                                " where sid=1 and "
                                "note='n" +
                                std::to_string(i * 2) + "'";
        ASSERT_EQ(0, db.Exec(sql.c_str()));
    }
    EXPECT_EQ(100, db.QueryInt("select v from t where note='n0'"));
    EXPECT_EQ(102, db.QueryInt("select v from t where note='n4'"));
    // The rows of sid 2 must keep their v; n3 still has the 30 it was inserted with.
    EXPECT_EQ(std::string("n3"), db.QueryText("select note from t where v=30"));
    EXPECT_EQ(std::string("n5"), db.QueryText("select note from t where v=50"));
}

TEST_F(KeptStatements, AFailureIsReportedAsTheTextWouldBe) {
    const char* twice = "insert into t(sid,v) values(1,5)";
    ASSERT_EQ(0, db.Exec("insert into t(sid,v) values(1,4)"));
    ASSERT_EQ(0, db.Exec(twice));  // the shape is kept from here on
    // Counted after the successful inserts, so the difference below is the one failing run.
    const int failed = db.FailedStatements();
    // Exec returns the primary result code, while LastErrorCode gives the extended one that names
    // the unique constraint.
    EXPECT_EQ(SQLITE_CONSTRAINT, db.Exec(twice));
    EXPECT_EQ(failed + 1, db.FailedStatements());
    EXPECT_EQ(SQLITE_CONSTRAINT_UNIQUE, db.LastErrorCode());
    EXPECT_NE(std::string::npos, std::string(db.GetLastError()).find("UNIQUE"))
        << db.GetLastError();
    // and the kept statement still works afterwards
    EXPECT_EQ(0, db.Exec("insert into t(sid,v) values(1,6)"));
    // The rows are (1,4), (1,5) and (1,6); the refused insert added nothing.
    EXPECT_EQ(3, db.QueryInt("select count(*) from t"));
}

TEST_F(KeptStatements, AKeptStatementHoldsNoLockOnceDone) {
    ASSERT_EQ(0, db.Exec("insert into t(sid,v) values(1,1)"));
    // Repeated so that the later runs use the kept statement, not the plain text.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, db.QueryInt("select count(*) from t where sid=1"));
    const int h = db.OpenQuery("select v from t where sid=1", -1);
    ASSERT_GT(h, 0);
    // Closed while still on its row, never moved to the end, so closing itself has to end the
    // read.
    db.CloseQuery(h);
    CSqliteDb other;
    ASSERT_EQ(1, other.Open((dir.path() + "/t.db").c_str()));
    // Without a wait, a lock still held by db shows at once as a busy error instead of being
    // waited for.
    other.SetBusyTimeout(0);
    EXPECT_EQ(0, other.Exec("begin exclusive")) << other.GetLastError();
    EXPECT_EQ(0, other.Exec("commit"));
}

TEST_F(KeptStatements, ACursorOpenOnAShapeDoesNotStopTheSameShapeRunning) {
    for (int i = 0; i < 3; ++i) {
        const std::string sql = "insert into t(sid,v) values(1," + std::to_string(i) + ")";
        ASSERT_EQ(0, db.Exec(sql.c_str()));
    }
    Rows("select sid, v from t where sid=1 order by v");  // kept from the next use
    // The second use of this text, so the outer cursor stands on the kept statement while the loop
    // asks for the same shape again. Sharing one statement between the two would rewind the outer
    // cursor.
    const int outer = db.OpenQuery("select sid, v from t where sid=1 order by v", -1);
    ASSERT_GT(outer, 0);
    int seen = 0;
    for (; !db.IsEof(outer); db.MoveNext(outer)) {
        // the same text again while the outer cursor stands on its rows
        EXPECT_EQ(3, static_cast<int>(Rows("select sid, v from t where sid=1 order by v").size()));
        // The outer cursor's v runs 0, 1, 2 in step with seen, which proves that the inner query
        // did not move it.
        EXPECT_EQ(seen, db.GetIntAt(outer, 1));
        // Inserted under sid 2, outside the outer query's condition, so the loop still ends after
        // three rows.
        const std::string sql = "insert into t(sid,v) values(2," + std::to_string(seen) + ")";
        EXPECT_EQ(0, db.Exec(sql.c_str()));
        ++seen;
    }
    db.CloseQuery(outer);
    EXPECT_EQ(3, seen);
    EXPECT_EQ(3, db.QueryInt("select count(*) from t where sid=2"));
}

TEST_F(KeptStatements, TextsTheCacheDoesNotTakeRunAsTheyStand) {
    // several statements in one text, each time whole
    for (int i = 0; i < 2; ++i) {
        const std::string sql = "insert into t(sid,v) values(3," + std::to_string(2 * i) +
                                ");insert into t(sid,v) values(3," + std::to_string(2 * i + 1) +
                                ")";
        ASSERT_EQ(0, db.Exec(sql.c_str())) << db.GetLastError();
    }
    // Each pass adds two rows, v 0 and 1, then 2 and 3. Running only the first statement of each
    // text would leave two rows.
    EXPECT_EQ(4, db.QueryInt("select count(*) from t where sid=3"));
    // definitions where SQLite allows no parameter, run more than once
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, db.Exec("create table if not exists d(a integer default 0, b varchar(20))"))
            << db.GetLastError();
        EXPECT_EQ(0, db.Exec("create index if not exists ixd on d(a) where a=1"));
        EXPECT_EQ(0, db.Exec("pragma busy_timeout=2000"));
    }
    // a table changed under a kept statement
    for (int i = 0; i < 2; ++i) ASSERT_EQ(0, db.Exec("insert into d(a,b) values(1,'x')"));
    ASSERT_EQ(0, db.Exec("alter table d add column c integer default 7"));
    // The same text as before the alter, now run against a table with one more column.
    ASSERT_EQ(0, db.Exec("insert into d(a,b) values(1,'x')"));
    // Three rows at 7 each: the two older rows read the new column's default as well.
    EXPECT_EQ(21, db.QueryInt("select sum(c) from d"));
}

// Drives the cache directly on a raw connection with room for two statements. The inserts share
// one shape, but k in the update's condition chooses rows and stays in the text, so more shapes
// compete than there are places.
TEST(StatementCacheRoom, TheLeastRecentlyUsedGoesAndResultsStayRight) {
    bench::TempDir dir;
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path() + "/c.db").c_str(), &db));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db, "create table t(k integer, v integer)", nullptr, nullptr, nullptr));
    StatementCache cache(2);
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 4; ++k) {
            const std::string sql = "insert into t(k,v) values(" + std::to_string(k) + "," +
                                    std::to_string(round) + ")";
            // the column k's value is data too: one shape for all, kept
            // from its second use
            sqlite3_stmt* st = cache.Take(db, sql.c_str());
            // Null means that the cache does not serve this use, as on a shape's first, and the
            // caller must run the text itself.
            if (st) {
                EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
                // A taken statement goes back by Release and is not finalized here, since the
                // cache may hand it out again.
                cache.Release(st);
            } else {
                ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
            }
            const std::string upd = "update t set v=v+0 where k=" + std::to_string(k);
            // The update changes no value, so it can be skipped when Take gives null; it is there
            // to crowd the cache.
            if (sqlite3_stmt* u = cache.Take(db, upd.c_str())) {
                EXPECT_EQ(SQLITE_DONE, sqlite3_step(u));
                cache.Release(u);
            }
            EXPECT_LE(cache.Size(), 2u);
        }
    }
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "select group_concat(k || ':' || v, ' ') from "
                                            "(select k, v from t order by v, k)",
                                            -1, &q, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(q));
    EXPECT_STREQ("0:0 1:0 2:0 3:0 0:1 1:1 2:1 3:1 0:2 1:2 2:2 3:2",
                 reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    // The text compared above belongs to this statement and is gone once it is finalized, so the
    // order matters.
    sqlite3_finalize(q);
    // Must come before the close: sqlite3_close returns SQLITE_BUSY while a prepared statement
    // remains on the connection.
    cache.Clear();
    EXPECT_EQ(SQLITE_OK, sqlite3_close(db)) << "no statement left open";
}

}  // namespace
