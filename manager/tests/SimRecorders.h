#pragma once
// The whole program against simulated recorders: the simulated adb, each recorder's network
// service and the main window, with helpers to create, log in to and unplug recorders.
#include "CsDebug.h"
#include "CsDeviceItem.h"
#include "CsDeviceLogin.h"
#include "CsDeviceManager.h"
#include "CsPageCommon.h"
#include "CsTableWidget.h"
#include "TestSupport.h"
#include "VQRManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <tuple>
#include <gtest/gtest.h>

class SimRecorders : public ::testing::Test {
protected:
    static QString BinDir() { return QString::fromUtf8(VQR_TEST_BIN_DIR); }
    void SetUp() override
    {
        if (!QFile::exists(BinDir() + "/VQR/adb") || !QFile::exists(BinDir() + "/VQR/vqr-recordersvc"))
            GTEST_SKIP() << "the simulated recorder is not built";
        // One simulation root for the whole run: the link library takes its storage-mode
        // root once per process. Each test names its own recorders and unplugs them after.
        static QTemporaryDir sharedRoot;
        m_root = sharedRoot.path() + "/sim";
        QDir().mkpath(m_root);
        QFile::remove(m_root + "/script.txt");
        qputenv("VQR_SIM_ROOT", m_root.toUtf8());
        qputenv("VQR_MTP_BACKEND", "folder");
        qunsetenv("VQR_SIM_SERVICE");
        // The recorders' services end with this process, even when it is killed.
        qputenv("VQR_SIM_OWNER_PID", QByteArray::number(QCoreApplication::applicationPid()));
        CsSessionMgr::instance()->SetSavePath(m_dir.path() + "/save/");
        QDir().mkpath(m_dir.path() + "/save");
        SetNoticeBoxHook([this](const QString& text) { m_boxes.append(text); });
    }
    void TearDown() override
    {
        m_window.reset();
        VQRManager::SetServicesEnabled(false);
        SetNoticeBoxHook(nullptr);
        if (!m_root.isEmpty()) {
            Adb({"kill-server"});
            for (const QString& serial : m_created) Write(Folder(serial) + "/state", "absent\n");
            QFile::remove(m_root + "/script.txt");
        }
        qunsetenv("VQR_SIM_ROOT");
        qunsetenv("VQR_MTP_BACKEND");
    }

    int Adb(const QStringList& args)
    {
        QProcess p;
        p.start(BinDir() + "/VQR/adb", args);
        if (!p.waitForFinished(kHangGuardMs)) return -1;
        return p.exitCode();
    }
    QString Folder(const QString& serial) const { return m_root + "/recorders/" + serial; }
    void Write(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void Create(const QString& serial, const QStringList& extra = {})
    {
        // A recorder of an earlier repetition of the test (--gtest_repeat) starts afresh.
        QDir(Folder(serial)).removeRecursively();
        ASSERT_EQ(Adb(QStringList{"sim", "create", serial} + extra), 0);
        m_created.append(serial);
    }
    void StartWindow(int recorders)
    {
        VQRManager::SetServicesEnabled(true);
        m_window = std::make_unique<VQRManager>();
        m_window->show();
        QObject::connect(m_window.get(), &VQRManager::SigSetTipText, [this](QString t) { m_tips.append(t); });
        QObject::connect(m_window->deviceManager(), &CsDeviceManager::DeviceChangeMgr,
                         [this](QString s, long h, int n) { m_messages.append({s, h, n}); });
        ASSERT_TRUE(WaitForDetection([&] { return m_window->deviceManager()->DeviceCount() == recorders; }))
            << "recorders listed: " << m_window->deviceManager()->DeviceCount() << "\nadb runs: "
            << Read(m_root + "/argv.log").right(1500).toStdString();
    }
    // How many detection passes have asked adb for its recorders.
    int DetectionPasses()
    {
        return int(Read(m_root + "/argv.log").count("\ndevices\n"));
    }
    // Waits until the condition holds, counted in detection passes rather than seconds: a
    // loaded machine makes the passes slow, not fewer. Gives up after `passes` passes without
    // it, or when no pass at all has come within the hang guard.
    bool WaitForDetection(const std::function<bool()>& condition, int passes = 8)
    {
        const int first = DetectionPasses();
        int last = first;
        QElapsedTimer quiet;
        quiet.start();
        while (!condition()) {
            const int now = DetectionPasses();
            if (now != last) {
                last = now;
                quiet.restart();
            }
            if (now - first > passes || quiet.elapsed() > kHangGuardMs) return condition();
            WaitFor([] { return false; }, 20);
        }
        return true;
    }
    CsDeviceItem* Tile(const QString& serial) { return m_window->deviceManager()->ItemBySerial(serial); }
    // Presses the tile's login button and answers the dialog with the password.
    void Login(const QString& serial, const QString& password)
    {
        CsDeviceLogin* dialog = m_window->deviceManager()->LoginDialog();
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!dialog->isVisible()) return;
            poll.stop();
            dialog->PasswordEdit()->setText(password);
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        });
        poll.start();
        QTest::mouseClick(Tile(serial)->LoginButton(), Qt::LeftButton);
    }
    bool LoginAndWait(const QString& serial, const QString& password = "888888")
    {
        Login(serial, password);
        // The login worker hands over the handle and then, in a second signal, selects the
        // tile and tells the pages (all in one go); a test goes on once both have come.
        const bool ok = WaitFor([&] {
            CsDeviceItem* tile = Tile(serial);
            return tile && tile->GetLoginHandle() != 0 && m_window->debugPage()->LoginId() == tile->GetLoginHandle();
        });
        if (!ok) {
            QFile log(CsSessionMgr::DataFolder() + "/run_log/VQRManager.log");
            log.open(QIODevice::ReadOnly);
            ADD_FAILURE() << "tips: " << m_tips.join('|').toStdString() << "\nlog tail: "
                          << log.readAll().right(3000).toStdString();
        }
        return ok;
    }
    QString Cell(CsTableWidget* table, int row, int column)
    {
        QTableWidgetItem* item = table->table()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    static QByteArray Sha256Tool(const QString& path)
    {
        // The reference digest from Debian's coreutils.
        QProcess p;
        p.start("sha256sum", {path});
        p.waitForFinished(kHangGuardMs);
        return p.readAllStandardOutput().split(' ').value(0);
    }
    static QByteArray RandomBytes(int n)
    {
        QByteArray data(n, '\0');
        for (int i = 0; i < n; ++i) data[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
        return data;
    }

    SessionScope m_scope;
    QTemporaryDir m_dir;
    QString m_root;
    std::unique_ptr<VQRManager> m_window;
    QStringList m_tips;
    QStringList m_boxes;
    QStringList m_created;
    QList<std::tuple<QString, long, int>> m_messages;
};
