// The desktop program's entry: one instance per data folder, a crash dump on a fatal signal,
// then the main window and the event loop.
#include "CsCommon.h"
#include "CsCrashDump.h"
#include "CsInstanceLock.h"
#include "CsSessionMgr.h"
#include "VQRManager.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT end the program the way a confirmed exit does: the main window closes
// and the services shut down in order.
int g_signalPipe[2] = {-1, -1};

void OnTerminateSignal(int)
{
    const char byte = 1;
    if (::write(g_signalPipe[1], &byte, 1) < 0) return;
}

void CloseOnTerminate(VQRManager& window, std::unique_ptr<QSocketNotifier>& notifier)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&window] {
        char byte;
        if (::read(g_signalPipe[0], &byte, 1) < 0) return;
        window.close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    // Logs, the database and crash reports need a folder of the user's own; there is no
    // shared fallback.
    if (CsSessionMgr::DataFolder().isEmpty()) {
        const QString text = QStringLiteral(
            "VQRManager cannot write beside itself and finds no private data folder: set HOME "
            "(or XDG_DATA_HOME) to a folder of your own.");
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        QMessageBox box(QMessageBox::Critical, QStringLiteral("VQRManager"), text, QMessageBox::Ok);
        box.setObjectName(QStringLiteral("NoDataFolderBox"));
        if (!qEnvironmentVariableIsSet("VQR_NO_DIALOGS")) box.exec();
        return 1;
    }
    // One instance per data folder, refused before any window is shown. The lock is held
    // until main returns.
    const CsInstanceLock instanceLock(CsSessionMgr::DataFolder());
    // The session store is made here, on the GUI thread, before any worker starts.
    CsSessionMgr::instance();

    if (instanceLock.IsHeldElsewhere()) {
        auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, GetLanguageText(QStringLiteral("T_notice")),
                                                 GetLanguageText(QStringLiteral("Msg_AppMore")),
                                                 QMessageBox::NoButton, nullptr);
        box->setObjectName(QStringLiteral("AppMoreBox"));
        QPushButton* ok = box->addButton(GetLanguageText(QStringLiteral("Btn_ok")), QMessageBox::ActionRole);
        box->setDefaultButton(ok);
        box->exec();
        box.reset();
        app.reset();
        return 0;
    }

    int result = 0;
    try {
        InstallAppCrashFilter(CsSessionMgr::DataFolder());
        VQRManager window;
        std::unique_ptr<QSocketNotifier> terminateNotifier;
        CloseOnTerminate(window, terminateNotifier);
        window.show();
        result = QApplication::exec();
    } catch (const std::exception&) {
        result = 0;
    }
    app.reset();
    return result;
}
