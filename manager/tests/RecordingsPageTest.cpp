// The recordings page offscreen: search rules, the table's texts, check marks, the click
// debounce, deletion and the device and language changes.
#include "CsDateTime.h"
#include "CsFileMgrPage.h"
#include "CsPlay.h"
#include "CsPageCommon.h"
#include "CsRecordsTable.h"
#include "CsTableWidget.h"
#include "EventManager.h"
#include "TestSupport.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QPointer>
#include <QToolButton>
#include <gtest/gtest.h>

// This file's own names, apart from the other test sources built with it.
namespace RecordingsPageTest_cpp {
namespace {

struct TipRecorder : EventHandler {
    TipRecorder() { m_strName = QStringLiteral("SHOW_TIP_TEXT"); }
    void HandleEvent(QString strText, qint64) override
    {
        QMutexLocker lock(&mutex);
        tips.append(strText);
    }
    QString Last()
    {
        QMutexLocker lock(&mutex);
        return tips.value(tips.size() - 1);
    }
    QMutex mutex;
    QStringList tips;
};

class RecordingsPage : public ::testing::Test {
protected:
    RecordingsPage()
    {
        m_scope.session()->GetDatabase();
        m_tips = std::make_shared<TipRecorder>();
        EventManager::GetInstance(false)->Register(m_tips, 4712);
        CsFileMgrPage::SetConfirmHook([this](const QString& text) {
            m_questions << text;
            return true;
        });
        m_page = std::make_unique<CsFileMgrPage>();
        m_page->SetClock([this] { return m_now; });
    }
    ~RecordingsPage() override
    {
        m_page.reset();
        CsFileMgrPage::SetConfirmHook(nullptr);
        EventManager::GetInstance(false)->Unregister(QStringLiteral("SHOW_TIP_TEXT"), 4712);
    }
    void Add(const QString& name, int type, qint64 size, const QString& start, const QString& end, int backup = 1)
    {
        RecordRow row;
        row.strFilePath = m_dir.path() + "/SN/user/" + name;
        row.strFileName = name;
        row.nRecordType = type;
        row.llFileSize = size;
        row.strStartTime = start;
        row.strEndTime = end;
        row.nBackupStatus = backup;
        ASSERT_TRUE(CsRecordsTable().Insert(row));
        QDir().mkpath(QFileInfo(row.strFilePath).path());
        QFile f(row.strFilePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void SetRange(const QDateTime& from, const QDateTime& to)
    {
        m_page->startPicker()->setDateTime(from);
        m_page->endPicker()->setDateTime(to);
    }
    // Searches and waits for the result to reach the page.
    void Search()
    {
        m_page->OnBtnSearch();
        ASSERT_TRUE(WaitFor([&] { return !m_page->IsSearching(); }));
    }
    QString Cell(int row, int column)
    {
        QTableWidgetItem* item = m_page->table()->table()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    QStringList Names()
    {
        QStringList names;
        for (const FileRecord& r : m_page->records()) names << r.strFileName;
        return names;
    }

    SessionScope m_scope;
    QTemporaryDir m_dir;
    std::shared_ptr<TipRecorder> m_tips;
    std::unique_ptr<CsFileMgrPage> m_page;
    QStringList m_questions;
    qint64 m_now = 100000;
};

TEST_F(RecordingsPage, TableTextsAndSummary)
{
    Add("big.mp4", 0, 1572864, "2024-05-01 10:00:00", "2024-05-01 10:05:00");
    Add("tiny.jpg", 9, 1023, "2024-05-01 09:00:00", "2024-05-01 09:00:00", 0);
    Add("talk.aac", 18, 0, "2024-05-01 08:00:00", "2024-05-01 08:01:00");
    SetRange(QDateTime(QDate(2024, 5, 1), QTime(0, 0)), QDateTime(QDate(2024, 5, 1), QTime(23, 59, 59)));
    m_page->form().cmbFileType->setCurrentIndex(3);  // all
    ASSERT_NO_FATAL_FAILURE(Search());
    ASSERT_EQ(Names(), (QStringList{"big.mp4", "tiny.jpg", "talk.aac"}));
    const struct {
        int row;
        const char* cells[6];
    } rows[] = {
        {1, {"1", "big.mp4", "T_record", "2024-05-01 10:00:00 - 2024-05-01 10:05:00", "1.50MB", "T_yes"}},
        {2, {"2", "tiny.jpg", "T_image", "2024-05-01 09:00:00", "0.00MB", "T_no"}},
        {3, {"3", "talk.aac", "T_audio", "2024-05-01 08:00:00 - 2024-05-01 08:01:00", "0.00MB", "T_yes"}},
    };
    for (const auto& r : rows)
        for (int c = 0; c < 6; ++c) {
            const QString want = QString(r.cells[c]).startsWith("T_") ? GetLanguageText(r.cells[c]) : QString(r.cells[c]);
            EXPECT_EQ(Cell(r.row, c), want) << "row " << r.row << " column " << c;
        }
    EXPECT_EQ(m_page->panel()->ItemCount(), 3);
    EXPECT_EQ(m_tips->Last(), QString("%1%2%3:3\t%4%5--%6")
                                  .arg(GetLanguageText("Msg_havefound"), m_page->form().cmbFileType->currentText(),
                                       GetLanguageText("Msg_count"), GetLanguageText("Msg_timegap"),
                                       "2024-05-01 08:00:00", "2024-05-01 10:05:00"));
    // The user of a PC file is the logged-in recorder's user (none here).
    EXPECT_TRUE(m_page->records()[0].strUserName.isEmpty());
}

TEST_F(RecordingsPage, SearchRefusalsAndEmptyResults)
{
    const QDateTime t(QDate(2024, 5, 1), QTime(10, 0, 0));
    // End one second before the start: refused, nothing searched.
    SetRange(t, t.addSecs(-1));
    m_page->OnBtnSearch();
    EXPECT_EQ(m_tips->Last(), GetLanguageText("Msg_endtimeisearlier"));
    EXPECT_FALSE(m_page->IsSearching());
    // Equal times are searched; nothing found.
    SetRange(t, t);
    ASSERT_NO_FATAL_FAILURE(Search());
    EXPECT_EQ(m_tips->Last(), QString("%1%2%3:0").arg(GetLanguageText("Msg_havefound"), GetLanguageText("T_frompc"),
                                                      GetLanguageText("Msg_count")));
    EXPECT_EQ(m_page->table()->RowCount(), 0);
    EXPECT_EQ(m_page->panel()->ItemCount(), 0);
    // The recorder without a login: neither search nor download starts.
    m_page->form().cmbFileSrc->setCurrentIndex(1);
    EXPECT_EQ(m_page->form().btnTDelete->text(), GetLanguageText("T_downloadselect"));
    m_page->OnBtnSearch();
    EXPECT_EQ(m_tips->Last(), GetLanguageText("Msg_searchfailednodev"));
    EXPECT_FALSE(m_page->IsSearching());
    m_page->OnBtnDelOrDownloadClicked();
    EXPECT_EQ(m_tips->Last(), GetLanguageText("Msg_searchfailednodev"));
    // A recorder under upgrade is not searched.
    m_page->OnSetSelectDev("SN-U", 77, 1);
    m_page->DeviceUpgradeState("SN-U", true);
    QStringList boxes;
    SetNoticeBoxHook([&](const QString& s) { boxes << s; });
    m_page->OnBtnSearch();
    SetNoticeBoxHook(nullptr);
    EXPECT_EQ(boxes, QStringList{GetLanguageText("Msg_deviceUpgradingNoSerch").arg("SN-U")});
    EXPECT_FALSE(m_page->IsSearching());
}

TEST_F(RecordingsPage, DebounceDeleteAndChecks)
{
    for (int i = 1; i <= 5; ++i)
        Add(QString("f%1.mp4").arg(i), 0, 1000, QString("2024-05-01 1%1:00:00").arg(i), "2024-05-01 19:00:00");
    SetRange(QDateTime(QDate(2024, 5, 1), QTime(0, 0)), QDateTime(QDate(2024, 5, 2), QTime(0, 0)));
    ASSERT_NO_FATAL_FAILURE(Search());
    ASSERT_EQ(Names(), (QStringList{"f5.mp4", "f4.mp4", "f3.mp4", "f2.mp4", "f1.mp4"}));

    // Clicks: nothing checked, then 100 ms and 150 ms later (both refused), then 300 ms later.
    const struct {
        qint64 at;
        const char* tip;
    } clicks[] = {{1000, "Msg_selectfile"}, {1100, "T_operatelater"}, {1250, "T_operatelater"}, {1550, "Msg_selectfile"}};
    for (const auto& c : clicks) {
        m_now = c.at;
        m_page->OnBtnDelOrDownloadClicked();
        EXPECT_EQ(m_tips->Last(), GetLanguageText(c.tip)) << c.at;
    }

    // Checks on the table reach the thumbnails and back, without echo.
    m_page->table()->ToggleRow(2);
    m_page->panel()->Item(3)->SetChecked(false);
    m_page->SetListItemCheckedbyNail(3, true);  // as a click on thumbnail 3 reports it
    EXPECT_TRUE(m_page->panel()->Item(1)->IsChecked());
    EXPECT_EQ(m_page->table()->GetCheckedIndexes(), (QList<int>{1, 3}));
    EXPECT_EQ(m_page->form().labFileSelect->text(), GetLanguageText("Msg_fileselectcount").arg(2).arg(5));

    // Deleting rows 2 and 4 removes exactly those records, files and rows.
    m_now = 5000;
    m_page->OnBtnDelOrDownloadClicked();
    EXPECT_EQ(m_questions, QStringList{GetLanguageText("Msg_suretodelfile").arg(2)});
    EXPECT_EQ(Names(), (QStringList{"f5.mp4", "f3.mp4", "f1.mp4"}));
    EXPECT_EQ(m_page->table()->RowCount(), 3);
    EXPECT_EQ(Cell(2, 1), "f3.mp4");
    EXPECT_EQ(m_page->panel()->ItemCount(), 3);
    EXPECT_EQ(m_page->panel()->Item(1)->Loader().Record().strFileName, "f3.mp4");
    EXPECT_EQ(QDir(m_dir.path() + "/SN/user").entryList(QDir::Files), (QStringList{"f1.mp4", "f3.mp4", "f5.mp4"}));
    QSqlQuery q(*m_scope.session()->GetDatabase());
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM Records"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 3);

    // Select all checks every row; a search meanwhile is refused.
    m_page->OnTBtnSelectAllfile();
    EXPECT_EQ(m_page->table()->GetCheckedIndexes().size(), 3);
    m_page->OnBtnSearch();
    m_page->OnBtnSearch();  // the first one's result has not reached the page yet
    EXPECT_EQ(m_tips->Last(), GetLanguageText("T_fileissearching"));
    ASSERT_TRUE(WaitFor([&] { return !m_page->IsSearching(); }));
}

TEST_F(RecordingsPage, DeviceAndLanguageChangesResetTheView)
{
    Add("a.mp4", 0, 1000, "2024-05-01 10:00:00", "2024-05-01 10:01:00");
    SetRange(QDateTime(QDate(2024, 5, 1), QTime(0, 0)), QDateTime(QDate(2024, 5, 2), QTime(0, 0)));
    ASSERT_NO_FATAL_FAILURE(Search());
    ASSERT_EQ(m_page->records().size(), 1);
    // With the PC as source a device change keeps the list.
    m_page->OnSetSelectDev("SN-1", 5, 2);
    EXPECT_EQ(m_page->records().size(), 1);
    EXPECT_EQ(m_page->SelectedStatus(), 2);

    // A device change while a search runs waits for it and drops its result.
    m_page->OnBtnSearch();
    const QString before = m_tips->Last();
    m_page->form().cmbFileSrc->setCurrentIndex(1);  // resets the view
    EXPECT_TRUE(m_page->records().isEmpty());
    ASSERT_TRUE(WaitFor([&] { return !m_page->IsSearching(); }));
    EXPECT_TRUE(m_page->records().isEmpty());
    EXPECT_EQ(m_page->table()->RowCount(), 0);
    EXPECT_EQ(m_page->panel()->ItemCount(), 0);
    EXPECT_EQ(m_tips->Last(), before) << "the dropped search reports nothing";

    // The language change refills both combos, selects their first items, empties the list.
    m_page->form().cmbFileSrc->setCurrentIndex(0);
    ASSERT_NO_FATAL_FAILURE(Search());
    m_page->form().cmbFileType->setCurrentIndex(2);
    ASSERT_EQ(m_page->records().size(), 1);
    m_scope.session()->SetLanguage(1);
    m_page->SwitchLanguage();
    EXPECT_EQ(m_page->form().cmbFileSrc->currentIndex(), 0);
    EXPECT_EQ(m_page->form().cmbFileType->currentIndex(), 0);
    EXPECT_EQ(m_page->form().cmbFileSrc->itemText(1), GetLanguageText("T_fromdev"));
    EXPECT_TRUE(m_page->records().isEmpty());
    EXPECT_EQ(m_page->form().labFileSrc->minimumWidth(), 73);
}

}  // namespace

// A play request opens the playback dialog on the record; the next request replaces it; an
// index past the list opens nothing.
TEST_F(RecordingsPage, PlayRequestsOpenTheDialog)
{
    Add("a.mp4", 0, 10, "2024-05-01 10:00:00", "2024-05-01 10:00:05");
    Add("b.mp4", 0, 10, "2024-05-01 11:00:00", "2024-05-01 11:00:05");
    SetRange(QDateTime(QDate(2024, 5, 1), QTime(0, 0)), QDateTime(QDate(2024, 5, 2), QTime(0, 0)));
    ASSERT_NO_FATAL_FAILURE(Search());
    ASSERT_EQ(m_page->records().size(), 2);
    m_page->OnShowPlayPage(2);
    EXPECT_EQ(m_page->playDialog(), nullptr);
    m_page->OnShowPlayPage(1);
    QPointer<CsPlay> first = m_page->playDialog();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->index(), 1);
    EXPECT_EQ(first->endLabel()->text(), "00:00:05");
    m_page->OnShowPlayPage(0);
    EXPECT_TRUE(first.isNull()) << "the earlier dialog is deleted";
    ASSERT_NE(m_page->playDialog(), nullptr);
    EXPECT_EQ(m_page->playDialog()->index(), 0);
}
}  // namespace RecordingsPageTest_cpp
