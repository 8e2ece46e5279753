#include "CsRecordsTable.h"
#include "CsSessionMgr.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace DatabaseTest_cpp {
namespace {

// Runs the sqlite3 command-line tool on the database and returns its output.
QString Sqlite3(const QString& db, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {db, sql});
    if (!p.waitForFinished(kHangGuardMs)) return QStringLiteral("<timeout>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool HaveSqlite3()
{
    return !QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty();
}

RecordRow Row(const QString& path, const QString& start, int type = 0)
{
    RecordRow r;
    r.strFilePath = path;
    r.strFileName = QFileInfo(path).fileName();
    r.nRecordType = type;
    r.llFileSize = 5000000000LL;
    r.strStartTime = start;
    r.strEndTime = start;
    r.strDevSeriel = "SN1";
    return r;
}

}  // namespace

TEST(RecordsDatabase, CreatedInWalModeWithTheExactSchema)
{
    if (!HaveSqlite3()) GTEST_SKIP() << "sqlite3 not installed";
    SessionScope scope;
    const QString db = scope.session()->DatabasePath();
    EXPECT_EQ(db, scope.path() + "/RecordInfo.sqlite");
    ASSERT_TRUE(QFileInfo::exists(db));
    EXPECT_EQ(Sqlite3(db, "PRAGMA journal_mode;"), QStringLiteral("wal"));
    const QString schema = Sqlite3(db, "SELECT sql FROM sqlite_master WHERE name='Records';");
    // The table as the recorders' collection software has always made it, written out here
    // (not taken from the statement that made it): SQLite keeps the statement's text up to
    // its closing parenthesis, with the leading keywords in capitals.
    const QString expected = QStringLiteral(
        "CREATE TABLE Records( \t\t\t\t\t\t\t\t\t  FilePath\ttext NULL, \t\t\t\t\t\t\t\t\t  "
        "FileName\ttext NULL, \t\t\t\t\t\t\t\t\t  RecordType\tinteger\t, \t\t\t\t\t\t\t\t\t  "
        "FileSize\tINT64, \t\t\t\t\t\t\t\t\t  StartTime\ttext NULL, \t\t\t\t\t\t\t\t\t  "
        "EndTime\ttext NULL, \t\t\t\t\t\t\t\t\t  DevSeriel\ttext\tNULL, \t\t\t\t\t\t\t\t\t  "
        "CollectTime TEXT NULL,\t\t\t\t\t\t\t\t\t  BackupStatus\tinteger\t\t\t\t\t\t\t\t\t  )");
    ASSERT_TRUE(schema.startsWith(QLatin1String("CREATE TABLE ")));
    EXPECT_EQ(schema, expected);
    // Private to the user.
    EXPECT_EQ(QFileInfo(db).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              0);
    EXPECT_EQ(Sqlite3(db, "SELECT group_concat(name || ':' || lower(type), ',') FROM pragma_table_info('Records');"),
              QStringLiteral("FilePath:text,FileName:text,RecordType:integer,FileSize:int64,StartTime:text,"
                             "EndTime:text,DevSeriel:text,CollectTime:text,BackupStatus:integer"));
}

TEST(RecordsDatabase, ExistingTableIsLeftAlone)
{
    if (!HaveSqlite3()) GTEST_SKIP() << "sqlite3 not installed";
    SessionScope scope;
    const QString db = scope.session()->DatabasePath();
    ASSERT_TRUE(CsRecordsTable().Insert(Row("/v/a.kav", "2024-01-05 09:15:02")));
    CsSessionMgr::destroy();
    CsSessionMgr::instance();  // second start: no new table, rows kept
    EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM Records;"), QStringLiteral("1"));
}

// Values from recorders reach the table bound, never spliced into the SQL text.
TEST(RecordsDatabase, StatementsBindHostileNamesAndTheCliAgrees)
{
    if (!HaveSqlite3()) GTEST_SKIP() << "sqlite3 not installed";
    SessionScope scope;
    const QString db = scope.session()->DatabasePath();
    CsRecordsTable table;
    RecordRow evil = Row("/v/it's'); DROP TABLE Records;--.kav", "2024-01-05 09:15:02", 9);
    evil.strDevSeriel = "SN'1";
    ASSERT_TRUE(table.Insert(evil)) << table.LastError().toStdString();
    EXPECT_EQ(Sqlite3(db, "SELECT FileName || '|' || DevSeriel || '|' || FileSize || '|' || BackupStatus FROM Records;"),
              QStringLiteral("it's'); DROP TABLE Records;--.kav|SN'1|5000000000|1"));
    QString path;
    EXPECT_TRUE(table.FindByFileName(evil.strFileName, &path));
    EXPECT_EQ(path, evil.strFilePath);
    EXPECT_TRUE(table.FindByFileNames("nothing", evil.strFileName));
    EXPECT_FALSE(table.FindByFileName("it's"));
    ASSERT_TRUE(table.UpdateAfterConvert(evil.strFileName, evil.strFilePath, "/v/it's.mp4", 4900000000));
    EXPECT_EQ(Sqlite3(db, "SELECT FileName || '|' || FilePath || '|' || FileSize FROM Records;"),
              QStringLiteral("it's'); DROP TABLE Records;--.mp4|/v/it's.mp4|4900000000"));
    ASSERT_TRUE(table.DeleteByPath("/v/it's.mp4"));
    EXPECT_EQ(Sqlite3(db, "SELECT count(*) FROM Records;"), QStringLiteral("0"));
}

TEST(RecordsDatabase, RangeSearchComparesTimeTextNewestFirst)
{
    SessionScope scope;
    CsRecordsTable table;
    ASSERT_TRUE(table.Insert(Row("/v/1.kav", "2024-01-05 09:15:01", 0)));
    ASSERT_TRUE(table.Insert(Row("/v/2.kav", "2024-01-05 09:15:02", 0)));
    ASSERT_TRUE(table.Insert(Row("/v/3.jpg", "2024-01-05 09:15:02", 9)));
    ASSERT_TRUE(table.Insert(Row("/v/4.kav", "2024-01-05 09:15:03", 18)));
    QVector<RecordRow> rows;
    ASSERT_TRUE(table.QueryRange("2024-01-05 09:15:02", "2024-01-05 09:15:02", -1, &rows));
    ASSERT_EQ(rows.size(), 2);
    rows.clear();
    ASSERT_TRUE(table.QueryRange("2024-01-01 00:00:00", "2024-12-31 23:59:59", -1, &rows));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.front().strFilePath, QStringLiteral("/v/4.kav"));
    EXPECT_EQ(rows.back().strFilePath, QStringLiteral("/v/1.kav"));
    EXPECT_EQ(rows.front().llFileSize, 5000000000LL);
    EXPECT_EQ(rows.front().nBackupStatus, 1);
    EXPECT_EQ(rows.front().strCollectTime.size(), 19);
    rows.clear();
    ASSERT_TRUE(table.QueryRange("2024-01-01 00:00:00", "2024-12-31 23:59:59", 9, &rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().strFileName, QStringLiteral("3.jpg"));
}

// The naming count must never come out low, or a download would overwrite a stored file.
TEST(RecordsDatabase, BaseNameCountTreatsWildcardsLiterally)
{
    SessionScope scope;
    CsRecordsTable table;
    for (const char* p : {"/v/50%_a.kav", "/v/50%_a(1).kav", "/v/50%_a(2).kav", "/v/50xxa.kav", "/v/b.kav",
                          "/v/o'neil.kav", "/v/o'neil(1).kav"})
        ASSERT_TRUE(table.Insert(Row(p, "2024-01-05 09:15:02")));
    struct Case {
        const char* planned;
        int count;
    } cases[] = {
        {"/v/50%_a.kav", 3},   // '%' and '_' match only themselves: "50xxa" is not counted
        {"/v/o'neil.kav", 2},  // an apostrophe no longer breaks the statement
        {"/v/b.kav", 1},
        {"/v/c.kav", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(table.CountBaseName(c.planned), c.count) << c.planned;
}

// Each thread gets its own connection with a busy time-out; concurrent writers all land.
TEST(RecordsDatabase, OneConnectionPerThreadWithConcurrentWriters)
{
    SessionScope scope;
    CsSessionMgr* s = scope.session();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            QSqlDatabase* db = s->GetDatabase();
            if (db->connectionName() == QStringLiteral("Rec_info")) ++failures;  // not the GUI thread's
            CsRecordsTable table;
            for (int i = 0; i < 50; ++i)
                if (!table.Insert(Row(QStringLiteral("/v/t%1-%2.kav").arg(t).arg(i), "2024-01-05 09:15:02")))
                    ++failures;
            if (s->GetDatabase() != db) ++failures;  // stable within the thread
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(s->GetDatabase()->connectionName(), QStringLiteral("Rec_info"));
    QSqlQuery q(*s->GetDatabase());
    ASSERT_TRUE(q.exec("SELECT count(*) FROM Records"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 200);
}
}  // namespace DatabaseTest_cpp
