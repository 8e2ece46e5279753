// Test entry: a QApplication on the offscreen platform around GoogleTest, with the session
// store kept in a temporary folder and the settings in a temporary home.
#include "CsSessionMgr.h"
#include "TestSupport.h"
#include "VQRManager.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    // The simulated recorders' adb is a stand-in that a loaded machine (or a sanitizer) may
    // slow past a recorder's few-second command time-outs: the link library waits for its
    // answers up to the tests' hang guard instead.
    // (Set to 0 beforehand, the recorder time-outs apply as in the program.)
    if (!qEnvironmentVariableIsSet("VQR_ADB_MIN_TIMEOUT_MS"))
        qputenv("VQR_ADB_MIN_TIMEOUT_MS", QByteArray::number(kHangGuardMs));
    QApplication app(argc, argv);
    VQRManager::SetServicesEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
