// The whole program under Xvfb with the simulated recorder: the main window appears, a
// recorder appears in and leaves the device list, a second instance shows its notice and
// exits, and a terminate signal shuts the program down cleanly.
#include "TestSupport.h"
#include "XvfbDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>

// This file's own names, apart from the other test sources built with it.
namespace ProgramTest_cpp {
namespace {

QString BinDir()
{
    return QString::fromUtf8(VQR_TEST_BIN_DIR);
}

bool Have(const char* tool)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kUnderThreadSanitizer) GTEST_SKIP() << kNoX11UnderThreadSanitizer;
        if (!QFileInfo::exists(BinDir() + "/VQR/adb")) GTEST_SKIP() << "the simulated adb is not built";
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!Have(tool)) GTEST_SKIP() << tool << " not installed";
        ASSERT_FALSE(m_xvfb.Start().isEmpty());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("DISPLAY", m_xvfb.display());
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        m_env.insert("VQR_SIM_ROOT", m_dir.path() + "/sim");
        m_env.insert("VQR_MANAGER_DATA", m_dir.path() + "/data");
        m_env.insert("XDG_CONFIG_HOME", m_dir.path() + "/config");
        m_env.insert("XDG_DATA_HOME", m_dir.path() + "/share");
        m_env.insert("XDG_RUNTIME_DIR", m_dir.path());
        // The device list needs no network service behind the forwards; without one no
        // service can outlive the run (the simulator may lose one started while it ends them).
        m_env.insert("VQR_SIM_SERVICE", "0");
        QDir().mkpath(m_dir.path() + "/data");
    }
    void TearDown() override
    {
        // Whatever happened, end the services the simulated adb started for this run.
        if (m_env.contains("VQR_SIM_ROOT")) Run(BinDir() + "/VQR/adb", {"kill-server"});
        // And any process still working on this run's folders (started by this test).
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isPid = false;
            const int pid = entry.toInt(&isPid);
            if (!isPid || pid == ::getpid()) continue;
            QFile cmdline("/proc/" + entry + "/cmdline");
            if (!cmdline.open(QIODevice::ReadOnly)) continue;
            QByteArray args = cmdline.readAll();
            if (args.contains(m_dir.path().toUtf8())) {
                ADD_FAILURE() << "left running: " << pid << " " << args.replace('\0', ' ').toStdString();
                ::kill(pid, SIGKILL);
            }
        }
    }
    int Run(const QString& program, const QStringList& args, int timeoutMs = kHangGuardMs)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(program, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        m_lastOutput = QString::fromUtf8(p.readAll()).trimmed();
        return p.exitCode();
    }
    void StartProgram(QProcess& p)
    {
        p.setProcessEnvironment(m_env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_dir.path());
        p.start(BinDir() + "/VQRManager", QStringList());
        ASSERT_TRUE(p.waitForStarted(kHangGuardMs));
    }
    QString Log() const
    {
        QFile f(m_dir.path() + "/data/run_log/VQRManager.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool WaitForLog(const QString& text, int timeoutMs = kHangGuardMs)   // a hang guard only
    {
        return WaitFor([&] { return Log().contains(text); }, timeoutMs);
    }
    static void Stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning) return;
        p.terminate();
        if (p.waitForFinished(10000)) return;
        p.kill();
        p.waitForFinished(5000);
    }

    QTemporaryDir m_dir;
    XvfbDisplay m_xvfb;
    QProcessEnvironment m_env;
    QString m_lastOutput;
};

}  // namespace

TEST_F(ProgramRun, DevicesComeAndGoSecondInstanceIsRefusedAndShutdownIsClean)
{
    const QString adb = BinDir() + "/VQR/adb";
    ASSERT_EQ(Run(adb, {"sim", "create", "SN-XVFB-1"}), 0) << m_lastOutput.toStdString();
    // A second recorder that has not finished booting is refused and stays out of the list.
    ASSERT_EQ(Run(adb, {"sim", "create", "SN-XVFB-2"}), 0) << m_lastOutput.toStdString();
    const QString props = m_dir.path() + "/sim/recorders/SN-XVFB-2/props";
    QDir().mkpath(props);
    QFile boot(props + "/sys.boot_completed");
    ASSERT_TRUE(boot.open(QIODevice::WriteOnly));
    boot.write("0\n");
    boot.close();

    QProcess first;
    StartProgram(first);
    ASSERT_TRUE(WaitForLog("create device SN-XVFB-1; now device size 1")) << Log().toStdString();
    EXPECT_TRUE(Log().contains("new log file:") && Log().contains("log number:2-log size:10240"));
    ASSERT_TRUE(WaitForLog("device offline SN-XVFB-2; device status : 1")) << Log().toStdString();
    EXPECT_FALSE(Log().contains("create device SN-XVFB-2"));

    // The main window is mapped under its title (waited for: a slow start maps it late).
    EXPECT_EQ(Run("timeout", {"300", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^VQRManager$"}, kHangGuardMs), 0);
    if (Have("import")) {
        // Drawn once mapped: a shot of an empty screen is a few hundred bytes.
        const QString shot = QDir::currentPath() + "/VQRManager-main.png";
        EXPECT_TRUE(WaitFor([&] { return Run("import", {"-window", "root", shot}) == 0 && QFileInfo(shot).size() > 1000; }))
            << QFileInfo(shot).size();
    }

    // A second instance shows its notice (titled with the "T_notice" text) and exits with 0.
    QProcess second;
    StartProgram(second);
    ASSERT_EQ(Run("timeout", {"300", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                              QString::number(second.processId())}),
              0);
    const QString box = m_lastOutput.split('\n').first();
    Run("xdotool", {"windowfocus", "--sync", box});
    Run("xdotool", {"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(second.waitForFinished(kHangGuardMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().right(4000).toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // The recorder is unplugged: it leaves the list.
    QFile state(m_dir.path() + "/sim/recorders/SN-XVFB-1/state");
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write("absent\n");
    state.close();
    ASSERT_TRUE(WaitForLog("DelDevice deviceID")) << Log().toStdString();

    // A terminate signal closes the window; the services stop and nothing is left running.
    const QStringList pidFiles = QDir(m_dir.path() + "/sim/run").entryList({"forward-*.pid"}, QDir::Files);
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(kHangGuardMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAll().right(4000).toStdString();
    EXPECT_TRUE(Log().contains("save session info"));
    for (const QString& name : pidFiles) {
        QFile f(m_dir.path() + "/sim/run/" + name);
        if (!f.open(QIODevice::ReadOnly)) continue;  // removed with its service
        const pid_t pid = f.readAll().trimmed().toInt();
        EXPECT_TRUE(pid <= 0 || ::kill(pid, 0) != 0) << "service " << pid << " still runs";
    }
    Stop(first);
    Stop(second);

    // Logs, database and settings are the user's own; both trace logs are in the data
    // folder's run_log, none in the working folder.
    const QString data = m_dir.path() + "/data";
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(mode(data + "/run_log"), 0700);
    for (const QString& file : {data + "/run_log/VQRManager.log", data + "/run_log/VQRlinker.log",
                                data + "/RecordInfo.sqlite", m_dir.path() + "/config/VQRManager/VQRManager.conf"})
        EXPECT_EQ(mode(file), 0600) << file.toStdString();
    EXPECT_EQ(mode(m_dir.path() + "/config/VQRManager"), 0700);
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/run_log"));
    QFile linkerLog(data + "/run_log/VQRlinker.log");
    ASSERT_TRUE(linkerLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(linkerLog.readAll().contains("Log file reset"));
}
}  // namespace ProgramTest_cpp
