#include "CsCommon.h"
#include "CsCrashDump.h"
#include "CsInstanceLock.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(DateTimeText, FormatAndParse)
{
    struct Case {
        DeviceTime time;
        const char* text;
    } cases[] = {
        {{2020, 12, 31, 23, 59, 59}, "2020-12-31 23:59:59"},
        {{2024, 1, 5, 9, 15, 2}, "2024-01-05 09:15:02"},
        {{0, 0, 0, 0, 0, 0}, "   0-00-00 00:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.time), QString::fromLatin1(c.text));
    const DeviceTime back = ParseDateTime("2020-12-31 23:59:59");
    EXPECT_EQ(back.year, 2020);
    EXPECT_EQ(back.month, 12);
    EXPECT_EQ(back.day, 31);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 59);
    for (const char* bad : {"", "2020-13-01 00:00:00", "2020-12-31", "garbage", "2020-02-30 10:00:00"}) {
        const DeviceTime t = ParseDateTime(QString::fromLatin1(bad));
        EXPECT_EQ(t.year, 0) << bad;
        EXPECT_EQ(t.month, 0) << bad;
        EXPECT_EQ(t.day, 0) << bad;
        EXPECT_EQ(t.hour, -1) << bad;
        EXPECT_EQ(t.minute, -1) << bad;
        EXPECT_EQ(t.second, -1) << bad;
    }
}

TEST(CodePage, LocalIsUtf8UpToTheFirstNul)
{
    const QByteArray chinese = QString::fromUtf8("/录像/视频.kav").toUtf8();
    EXPECT_EQ(Utf8ToLocal(chinese), chinese);
    EXPECT_EQ(Utf8ToLocal(QByteArray("ab\0cd", 5)), QByteArray("ab"));
    EXPECT_EQ(LocalToUtf8(chinese.constData()), chinese);
    EXPECT_EQ(LocalToUtf8(nullptr), QByteArray());
}

TEST(ProcessCount, CountsExactExecutableNames)
{
    // A copy of a small program under a name that no other process has, nor any name cut
    // from it, so that the counts are of this test's own child: test runs in other
    // checkouts share this test binary's own name, and a pid alone is a prefix of others.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QStringLiteral("vqrpc%1x%2").arg(::getpid()).arg(QRandomGenerator::global()->bounded(100000, 999999));
    const QString path = dir.filePath(name);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray pathBytes = path.toLocal8Bit();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(pathBytes.constData(), pathBytes.constData(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    quint32 pid = 0;
    EXPECT_TRUE(WaitFor([&] { return GetProcessCount(name, &pid) == 1; }));
    EXPECT_EQ(pid, static_cast<quint32>(child));
    quint32 untouched = 12345;
    EXPECT_EQ(GetProcessCount(name.toUpper(), &untouched), 0);
    EXPECT_EQ(untouched, 12345u);
    EXPECT_EQ(GetProcessCount(name.left(name.size() - 1), &untouched), 0);
    EXPECT_EQ(untouched, 12345u);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(GetProcessCount(name, nullptr), 0);
    // This test binary itself is counted (possibly beside other checkouts' runs).
    EXPECT_GE(GetProcessCount(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), nullptr), 1);
}

TEST(CrashDump, FileNameFromLocalTime)
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 15;
    t.tm_sec = 2;
    EXPECT_EQ(CrashDumpFileName(t), QStringLiteral("AppDump_20240105-091502.dmp"));
}

// A child that crashes leaves its dump in the data folder (not its current directory),
// private to the user, and dies of the signal (the faulting code is not resumed).
TEST(CrashDump, CrashingChildWritesItsDump)
{
    QTemporaryDir dir;
    const QString data = dir.path() + "/da%dta";   // a '%' of the folder is no conversion
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/cwd"));
    EXPECT_EQ(CrashDumpPattern(data), dir.path() + "/da%%dta/AppDump_%04d%02d%02d-%02d%02d%02d.dmp");
    EXPECT_FALSE(InstallAppCrashFilter(QString()));
    const QByteArray cwd = QFile::encodeName(dir.path() + "/cwd");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(cwd.constData()) != 0) _exit(3);
        if (!InstallAppCrashFilter(data)) _exit(6);
        // A real fault: a store into a page that may not be written.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) _exit(5);
        *static_cast<volatile int*>(page) = 1;
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(QDir(dir.path() + "/cwd").isEmpty());
    const QStringList dumps = QDir(data).entryList({"AppDump_*.dmp"}, QDir::Files);
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_TRUE(QRegularExpression("^AppDump_\\d{8}-\\d{6}\\.dmp$").match(dumps.front()).hasMatch());
    const QFileInfo dump(data + "/" + dumps.front());
    EXPECT_GT(dump.size(), 0);
    EXPECT_EQ(dump.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);
}

// One instance per data folder: a second lock on the same folder is refused, a lock on
// another folder is not, and the lock goes with its holder.
TEST(InstanceLock, OnePerDataFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString one = dir.path() + "/one", two = dir.path() + "/two/nested";
    {
        const CsInstanceLock first(one);
        ASSERT_TRUE(first.IsHeld());
        EXPECT_FALSE(first.IsHeldElsewhere());
        const CsInstanceLock second(one);
        EXPECT_FALSE(second.IsHeld());
        EXPECT_TRUE(second.IsHeldElsewhere());
        const CsInstanceLock other(two);
        EXPECT_TRUE(other.IsHeld());
        EXPECT_FALSE(other.IsHeldElsewhere());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(CsInstanceLock::LockFilePath(one)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const CsInstanceLock again(one);
    EXPECT_TRUE(again.IsHeld());

    // A folder where no lock file can be made does not count as another instance.
    const CsInstanceLock none(QString{});
    EXPECT_FALSE(none.IsHeld());
    EXPECT_FALSE(none.IsHeldElsewhere());
}

// Processes the program starts (the adb server, services) do not inherit the lock: once the
// program has ended, the next start is not refused because they still run.
TEST(InstanceLock, NotInheritedByStartedPrograms)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    {
        const CsInstanceLock lock(dir.path());
        ASSERT_TRUE(lock.IsHeld());
        child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted(kHangGuardMs));
    }
    const CsInstanceLock next(dir.path());
    EXPECT_TRUE(next.IsHeld());
    EXPECT_FALSE(next.IsHeldElsewhere());
    child.kill();
    child.waitForFinished(5000);
}
