// Where windows open and how much room texts get: boxes and the login dialog centred over
// the main window wherever it has moved, tile texts as tall as their fonts need.
#include "CsDeviceItem.h"
#include "CsDeviceLogin.h"
#include "CsMessageBox.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

// This file's own names, apart from the other test sources built with it.
namespace PlacementTest_cpp {
namespace {

// Distance between the centres of the two windows' frames.
int CentreDistance(const QWidget& a, const QWidget& b)
{
    return (a.frameGeometry().center() - b.frameGeometry().center()).manhattanLength();
}

}  // namespace

TEST(Placement, BoxesAndTheLoginDialogOpenCentredOverTheMainWindow)
{
    SessionScope scope;
    QWidget main;
    main.setObjectName(QStringLiteral("wigVQRManager"));
    main.setGeometry(40, 30, 520, 420);
    main.show();
    QCoreApplication::processEvents();

    CsMessageBox box(QStringLiteral("text"), QStringLiteral("title"), false, nullptr);
    box.show();
    QCoreApplication::processEvents();
    EXPECT_LE(CentreDistance(box, main), 2) << box.geometry().x() << "," << box.geometry().y();
    box.hide();

    // The main window moves; the next box and the login dialog follow it. The login dialog
    // belongs to the device list, a window that is never shown itself.
    main.move(230, 150);
    QCoreApplication::processEvents();
    box.show();
    QCoreApplication::processEvents();
    EXPECT_LE(CentreDistance(box, main), 2);
    // (A box still shown would own the dialog: it opens over the window it was raised from.)
    box.hide();
    QWidget hiddenOwner;
    CsDeviceLogin login(&hiddenOwner);
    login.show();
    QCoreApplication::processEvents();
    EXPECT_LE(CentreDistance(login, main), 2);
    login.hide();

    // Without a main window a box opens where the system puts it (no crash, no move).
    main.hide();
    CsMessageBox alone(QStringLiteral("text"), QStringLiteral("title"), false, nullptr);
    alone.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(alone.isVisible());
}

TEST(Placement, NoticeBoxCloseButtonShowsItsPicture)
{
    SessionScope scope;
    CsMessageBox box(QStringLiteral("text"), QStringLiteral("title"), false, nullptr);
    const QRegularExpression url(QStringLiteral("#btnClose\\{[^}]*border-image:url\\(([^)]+)\\)"));
    const auto m = url.match(box.styleSheet());
    ASSERT_TRUE(m.hasMatch()) << box.styleSheet().toStdString();
    EXPECT_TRUE(QFile::exists(m.captured(1))) << m.captured(1).toStdString();
}

TEST(Placement, TileTextsAreAsTallAsTheirFontsNeed)
{
    SessionScope scope;
    CsDeviceItem item;
    item.SetSerial(QStringLiteral("VQR9A0001"));
    item.SetUser(QStringLiteral("Officer"));
    item.show();
    QCoreApplication::processEvents();
    auto fits = [&](const char* when) {
        item.layout()->activate();
        for (QWidget* w : item.findChildren<QWidget*>())
            if (w->layout()) w->layout()->activate();
        for (QLabel* label : item.findChildren<QLabel*>()) {
            const int needed = std::max(label->fontMetrics().height(), label->heightForWidth(label->width()));
            EXPECT_GE(label->height(), needed) << when << " " << label->objectName().toStdString();
            EXPECT_LE(label->geometry().bottom(), item.LoginButton()->geometry().top())
                << when << " " << label->objectName().toStdString();
        }
        EXPECT_GE(item.LoginButton()->height(), item.LoginButton()->fontMetrics().height());
        EXPECT_LE(item.LoginButton()->geometry().bottom(), item.height());
    };
    fits("default fonts");
    EXPECT_EQ(item.size(), QSize(168, 168));   // the usual square when the texts fit

    // Larger fonts (another font, a higher DPI): the lines grow and the tile with them.
    QFont big(QStringLiteral("Arial"), 30);
    big.setBold(true);
    item.SerialLabel()->setFont(big);
    item.UserLabel()->setFont(big);
    item.SetUser(QStringLiteral("A rather long user name"));
    QCoreApplication::processEvents();
    fits("large fonts");
    EXPECT_GT(item.height(), 168);
    EXPECT_EQ(item.width(), 168);
}
}  // namespace PlacementTest_cpp
