#pragma once
// The recordings page: searches the PC's collected recordings or the current recorder's,
// shows them as a table or as thumbnails, deletes collected files and downloads recorder
// files (optionally converted to MP4).
#include "CsMoveHelp.h"
#include "FileRecord.h"

#include <QComboBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <mutex>
#include <tuple>

class CsDateTime;
class CsPlay;
class CsTableWidget;
class QueryThread;
class XThumbnailPanel;

class CsFileMgrPage : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsFileMgrPage(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsFileMgrPage() override;

    void SetSkinPath(QString strFolder);
    QString SkinPath() const { return m_strSkinPath; }
    // The last device change the page was told of (serial and status as given).
    QString SelectedSerial() const { return m_strSelectedSerial; }
    long SelectedLoginId() const { return m_lLoginId; }
    int SelectedStatus() const { return m_nDevStatus; }
    QString TitleText() const { return m_labFileSrc->text(); }
    bool IsUpgrading(const QString& strSerial);

    struct Form {
        QLabel* labFileSrc;
        QComboBox* cmbFileSrc;
        QLabel* labFileType;
        QComboBox* cmbFileType;
        QLabel* labStartTime;
        QWidget* wigStartTime;
        QLabel* labEndTime;
        QWidget* wigEndTime;
        QPushButton* btnSearch;
        QToolButton* btnTDelete;
        QToolButton* btnTSelectAll;
        QLabel* labFileSelect;
        QToolButton* btnTList;
        QToolButton* btnTMap;
        QWidget* wigBotom;
    };
    Form form() const;
    CsTableWidget* table() const { return m_table; }
    XThumbnailPanel* panel() const { return m_panel; }
    CsDateTime* startPicker() const { return m_startTime; }
    CsDateTime* endPicker() const { return m_endTime; }
    const FileRecordList& records() const { return m_records; }
    CsPlay* playDialog() const { return m_pPlay; }
    bool IsSearching() const;
    // Milliseconds on a monotonic clock (the click debounce); tests put in their own.
    void SetClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The question before a deletion (true: go ahead); tests answer it themselves.
    static void SetConfirmHook(std::function<bool(const QString&)> hook);

public Q_SLOTS:
    void OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus);
    void SwitchLanguage();
    void DeviceUpgradeState(QString strSerial, bool bUpgrading);
    void OnBtnSearch();
    void OnBtnDelOrDownloadClicked();
    void OnTBtnSelectAllfile();
    void OnBtnShowListPage();
    void OnBtnShowMapPage();
    void OnCmbFileSrcChange(int nIndex);
    void GetFileInfo(bool bSuccess);
    void SetListItemCheckedbyNail(int nIndex, bool bChecked);
    void SetNailItemCheckedybList(int nIndex, bool bChecked);
    void SetDownloadPos(int nIndex, int nPos);
    void AllLoaderDown();
    void DownloadFinish(QString strFileName, bool bSuccess);
    void OnShowPlayPage(int nIndex);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    void RetranslateTexts();
    void ResetView();
    void UpdateSelectCount();
    void ReportUnplugged(const QString& strSerial);
    void DeleteChecked();
    void DownloadChecked();
    int TypeFilter() const;
    bool IsRecorderSource() const { return m_cmbFileSrc->currentIndex() == 1; }

    QLabel* m_labFileSrc;
    QComboBox* m_cmbFileSrc;
    QLabel* m_labFileType;
    QComboBox* m_cmbFileType;
    QLabel* m_labStartTime;
    QWidget* m_wigStartTime;
    QLabel* m_labEndTime;
    QWidget* m_wigEndTime;
    QPushButton* m_btnSearch;
    QToolButton* m_btnTDelete;
    QToolButton* m_btnTSelectAll;
    QLabel* m_labFileSelect;
    QToolButton* m_btnTList;
    QToolButton* m_btnTMap;
    QWidget* m_wigBotom;
    CsDateTime* m_startTime;
    CsDateTime* m_endTime;
    CsTableWidget* m_table;
    XThumbnailPanel* m_panel;
    QueryThread* m_queryThread;

    FileRecordList m_records;
    QString m_strSkinPath;
    QString m_strSerial;          // the current recorder (logged in)
    QString m_strUserName;
    QString m_strSelectedSerial;  // as last given
    long m_lLoginId = 0;
    int m_nDevStatus = 0;
    // The last notice that reached the view (serial, login handle, status as taken): the same
    // notice again changes nothing and keeps the list.
    std::tuple<QString, long, int> m_lastNotice{QString(), 0, -1};
    std::mutex m_mutex;
    QMap<QString, bool> m_upgrading;
    bool m_bSelectAll = false;
    bool m_bOperating = false;
    bool m_bAwaitingResult = false;  // a search's result has not reached the page yet
    bool m_bDiscardResult = false;   // the view was reset meanwhile
    int m_nRequested = 0, m_nFinished = 0, m_nFailed = 0;
    QString m_strDownloadSerial;        // the recorder of the last download click
    QStringList m_listNotDownloaded;    // its files that failed so far
    qint64 m_llLastFailure = -1;        // when the last of them failed (m_clock)
    qint64 m_llLastClick = -1;
    std::function<qint64()> m_clock;
    CsPlay* m_pPlay = nullptr;   // the playback dialog of the last play request
};
