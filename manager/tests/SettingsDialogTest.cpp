/*
 * Drives the settings dialog through its own widgets and checks what reaches the session store.
 * The fixture replaces the folder chooser with one that returns g_chosen at once and records the
 * tip texts sent through EventManager. A typical test loads the values, shows the dialog, sets
 * g_chosen, clicks the select button and then OK or Cancel. It then compares the dialog's current
 * path, the session's values and the raw settings, which differ until OK has saved.
 */
#include "CsCommon.h"
#include "CsSessionMgr.h"
#include "CsSetting.h"
#include "EventManager.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>

// This file's own names, apart from the other test sources built with it.
namespace SettingsDialogTest_cpp {
namespace {

// The chooser is installed as a plain function pointer and cannot capture anything, so its answer
// travels through this variable. It keeps its value from test to test: set it before each click on
// the select button.
QString g_chosen;
QString Chooser(QWidget*, const QString&, const QString&)
{
    return g_chosen;
}

// Keeps the tips in the order they arrive, an empty text included, so tips.last() is the current
// tip line. Calling last() needs at least one recorded tip.
struct TipRecorder : EventHandler {
    TipRecorder() { m_strName = "SHOW_TIP_TEXT"; }
    void HandleEvent(QString strText, qint64) override { tips.append(strText); }
    QStringList tips;
};

class SettingsTest : public ::testing::Test {
protected:
    // The member m_scope is built before this runs, so the setters here already work on the
    // emptied store. They also fix the starting point the tests rely on: a known folder and the
    // covert switch off.
    void SetUp() override
    {
        CsSetting::SetFolderChooser(&Chooser);
        m_tips = std::make_shared<TipRecorder>();
        EventManager::GetInstance(false)->Register(m_tips, 42);
        CsSessionMgr::instance()->SetSavePath(m_scope.path() + "/stored");
        CsSessionMgr::instance()->SetCovert(false);
    }
    void TearDown() override
    {
        // Name and number must be the ones used in Register, or the recorder would stay registered
        // beyond its test.
        EventManager::GetInstance(false)->Unregister("SHOW_TIP_TEXT", 42);
        CsSetting::SetFolderChooser(nullptr);
    }
    // Writes a sentinel behind the session store's back: a save would overwrite it.
    void MarkStore()
    {
        QSettings store("VQRManager", "VQRManager");
        store.setValue("SavePath", "sentinel");
        store.setValue("Covert", "sentinel");
        store.sync();
    }
    QString Stored(const char* key) { return QSettings("VQRManager", "VQRManager").value(key).toString(); }
    void Press(CsSetting& dialog, QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton), (void)dialog; }

    SessionScope m_scope;
    // Shared with EventManager on registration; the fixture keeps its own reference to read the
    // tips.
    std::shared_ptr<TipRecorder> m_tips;
};

}  // namespace

TEST_F(SettingsTest, OkWithoutChangesSavesNothing)
{
    CsSetting dialog;
    dialog.LoadValues();
    dialog.show();
    // Has to follow the setters in SetUp, whose saving would overwrite the sentinels. From here on
    // only a save by the dialog can remove them.
    MarkStore();
    // Two clicks bring the box back to its loaded state, so OK must compare values and not merely
    // notice that something was clicked.
    dialog.form().chbCovert->click();
    dialog.form().chbCovert->click();  // toggled twice
    QTest::mouseClick(dialog.form().btnOk, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(Stored("SavePath"), QStringLiteral("sentinel"));
    EXPECT_EQ(Stored("Covert"), QStringLiteral("sentinel"));
}

TEST_F(SettingsTest, ChangedFolderAndSwitchAreSavedOnOk)
{
    CsSetting dialog;
    dialog.LoadValues();
    dialog.show();
    EXPECT_EQ(dialog.form().labSetTxt->text(), GetLanguageText("Btn_setting"));
    g_chosen = m_scope.path() + "/new";
    QTest::mouseClick(dialog.form().btnSelect, Qt::LeftButton);
    EXPECT_EQ(dialog.CurrentPath(), m_scope.path() + "/new/");
    EXPECT_EQ(m_tips->tips.last(), QString());  // the tip line is cleared
    // SetUp left the switch off, so one click turns it on.
    dialog.form().chbCovert->click();
    QTest::mouseClick(dialog.form().btnOk, Qt::LeftButton);
    EXPECT_EQ(CsSessionMgr::instance()->GetSavePath(), m_scope.path() + "/new/");
    EXPECT_TRUE(CsSessionMgr::instance()->GetCovert());
    EXPECT_EQ(Stored("SavePath"), m_scope.path() + "/new/");
}

TEST_F(SettingsTest, CancelAndCancelledChooserKeepTheStoredFolder)
{
    const QString stored = CsSessionMgr::instance()->GetSavePath();
    {
        CsSetting dialog;
        dialog.LoadValues();
        dialog.show();
        g_chosen = m_scope.path() + "/other";
        QTest::mouseClick(dialog.form().btnSelect, Qt::LeftButton);
        // The new folder is already the dialog's current choice at this point; Cancel has to drop
        // it without touching the session.
        QTest::mouseClick(dialog.form().btnCancel, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(CsSessionMgr::instance()->GetSavePath(), stored);
    CsSetting dialog;
    dialog.LoadValues();
    dialog.show();
    EXPECT_EQ(dialog.CurrentPath(), stored);
    // An empty answer stands for a cancelled chooser and must not replace the current path.
    g_chosen.clear();  // the operator cancels the chooser
    QTest::mouseClick(dialog.form().btnSelect, Qt::LeftButton);
    EXPECT_EQ(dialog.CurrentPath(), stored);
    // Escape closes an ordinary QDialog; this one is expected to stay open.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(SettingsTest, LengthLimitsAndRefusedSymbols)
{
    const QString maxTip = GetLanguageText("Msg_outMaxPath").arg(200);
    const QString base = m_scope.path() + "/";
    // Pads the base with "d" to exactly the given length: with a base of 20 characters, 201 gives
    // 181 of them. The length must exceed the base. The folders are never created, so only the
    // text of the path is judged.
    auto folderOf = [&base](int length) { return base + QString(length - base.size(), 'd'); };
    {
        CsSetting dialog;
        dialog.LoadValues();
        dialog.show();
        // One character over the limit of 200, so the choice is refused at once and the earlier
        // path stays.
        g_chosen = folderOf(201);
        QTest::mouseClick(dialog.form().btnSelect, Qt::LeftButton);
        EXPECT_EQ(m_tips->tips.last(), maxTip);
        EXPECT_NE(dialog.CurrentPath(), g_chosen + "/");
        g_chosen = base + "it's";
        QTest::mouseClick(dialog.form().btnSelect, Qt::LeftButton);
        EXPECT_EQ(m_tips->tips.last(), GetLanguageText("Msg_ContainInvalidSumbol"));
        g_chosen = folderOf(200);  // passes the chooser, but 201 with its "/"
        QTest::mouseClick(dialog.form().btnSelect, Qt::LeftButton);
        EXPECT_EQ(dialog.CurrentPath(), g_chosen + "/");
        // OK measures the path with its slash, 201 characters, and so refuses what the chooser
        // step let through.
        QTest::mouseClick(dialog.form().btnOk, Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(m_tips->tips.last(), maxTip);
        // Shown elided in the middle, whole in the tool tip, broken in two when long.
        const QString tip = dialog.form().editSavePath->toolTip();
        EXPECT_EQ(tip.count('\n'), 1);
        // The break goes in at half the length: 201 / 2 = 100, which leaves 100 characters on the
        // first line and 101 on the second.
        EXPECT_EQ(tip.indexOf('\n'), 201 / 2);
    }
    CsSetting dialog;
    dialog.LoadValues();
    dialog.show();
    // With the slash this makes exactly 200, the longest path OK accepts.
    g_chosen = folderOf(199);
    QTest::mouseClick(dialog.form().btnSelect, Qt::LeftButton);
    QTest::mouseClick(dialog.form().btnOk, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(CsSessionMgr::instance()->GetSavePath(), g_chosen + "/");
}

// A path that fits the field is shown whole, once the dialog is laid out; a longer one is
// elided in the middle to the field's room.
TEST_F(SettingsTest, PathFieldShowsTheWholePathWhenItFits)
{
    const QString shortPath = QStringLiteral("/home/officer/VQR/");
    CsSessionMgr::instance()->SetSavePath(shortPath);
    CsSetting dialog;
    dialog.LoadValues();
    dialog.show();
    // Lets the pending layout and resize events run, since the room for the text depends on the
    // field's final width.
    QCoreApplication::processEvents();
    QLineEdit* edit = dialog.form().editSavePath;
    // Stops here if the layout itself is too narrow, so that the next check fails only for a
    // wrongly shortened text. The 20 pixels allow for the field's margins.
    ASSERT_GT(edit->width(), edit->fontMetrics().horizontalAdvance(shortPath) + 20) << "the field is too narrow";
    EXPECT_EQ(edit->text(), shortPath);

    const QString longPath = m_scope.path() + "/" + QString(150, 'x') + "/";
    CsSessionMgr::instance()->SetSavePath(longPath);
    dialog.LoadValues();
    EXPECT_NE(edit->text(), longPath);
    EXPECT_TRUE(edit->text().contains(QChar(0x2026)));
    // The shortened text is measured in pixels, not characters, and the next two checks need both
    // ends of the path to survive.
    EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), edit->width());
    EXPECT_TRUE(edit->text().startsWith(longPath.left(5)));
    EXPECT_TRUE(edit->text().endsWith(longPath.right(3)));
}

TEST_F(SettingsTest, PageButtonsSwitchBetweenStorageAndHelp)
{
    CsSetting dialog;
    dialog.LoadValues();
    dialog.show();
    EXPECT_TRUE(dialog.form().wigStorage->isVisible());
    EXPECT_FALSE(dialog.form().wigHelp->isVisible());
    EXPECT_FALSE(dialog.form().btnHelp->isVisible());  // the help page is not offered
    // Calls the slot by name, directly within this thread, so its effect is visible on the next
    // line. A misspelt name would only make the ignored return value false.
    QMetaObject::invokeMethod(&dialog, "OnBtnGroupChange", Q_ARG(int, 1));
    EXPECT_FALSE(dialog.form().wigStorage->isVisible());
    EXPECT_TRUE(dialog.form().wigHelp->isVisible());
    EXPECT_TRUE(dialog.form().textEditRUS->isVisible());  // language 0: the built-in page
    EXPECT_FALSE(dialog.form().textEdit->isVisible());
    // A number without a page hides both pages instead of keeping the last one.
    QMetaObject::invokeMethod(&dialog, "OnBtnGroupChange", Q_ARG(int, 5));
    EXPECT_FALSE(dialog.form().wigStorage->isVisible());
    EXPECT_FALSE(dialog.form().wigHelp->isVisible());
    QMetaObject::invokeMethod(&dialog, "OnBtnGroupChange", Q_ARG(int, 0));
    EXPECT_TRUE(dialog.form().wigStorage->isVisible());
    // 16777215 is Qt's default maximum for a widget, meaning no limit: the page must come back
    // without a height restriction.
    EXPECT_EQ(dialog.form().wigStorage->maximumHeight(), 16777215);
}
}  // namespace SettingsDialogTest_cpp
