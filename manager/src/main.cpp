// The desktop program's entry: one instance at a time, a crash dump on a fatal signal,
// then the main window and the event loop.
#include "CsCommon.h"
#include "CsCrashDump.h"
#include "CsSessionMgr.h"
#include "VQRManager.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    // The session store is made here, on the GUI thread, before any worker starts.
    CsSessionMgr::instance();

    quint32 processId = 0;
    if (GetProcessCount(QStringLiteral("VQRManager"), &processId) > 1) {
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
        InstallAppCrashFilter();
        VQRManager window;
        window.show();
        result = QApplication::exec();
    } catch (const std::exception&) {
        result = 0;
    }
    app.reset();
    return result;
}
