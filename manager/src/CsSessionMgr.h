#pragma once
// The program's one session object: settings, language texts, the recordings database,
// the login sessions of connected recorders and a few values the pages share.
#include "CsLanguageTable.h"

#include <QFile>
#include <QMap>
#include <mutex>
#include <QObject>
#include <QSettings>
#include <QSqlDatabase>
#include <QString>
#include <atomic>
#include <cstdint>

struct DeviceSession {
    QString strSerial;
    QString strUserName;
    QString strPassword;
    long lLoginHandle = 0;  // the network library's login handle (a long there)
    uint16_t usPort = 0;
    int32_t nDeviceId = 0;
};

class CsSessionMgr : public QObject {
public:
    static CsSessionMgr* instance();
    static void destroy();

    // Folder for the language file, the database, the trace logs and crash reports; by
    // default the program folder when writable, else the user's private data folder, and
    // empty when there is none (no HOME or XDG_DATA_HOME): the program then refuses to start.
    // Set before instance().
    static void SetDataFolder(const QString& strFolder);
    static QString DataFolder();
    static QString ProgramFolder();
    // The skin pictures' folder beside the program, ending in "/" (never relative to the
    // working folder, so style sheets find their pictures wherever the program is started).
    static QString SkinFolder();

    ~CsSessionMgr() override;

    QString GetText(const QString& strTextId);
    int GetLanguage() const { return m_nLanguage.load(); }
    void SetLanguage(int nLanguage);

    QString GetSavePath();
    void SetSavePath(const QString& strPath);
    bool GetCovert() const { return m_bCovert.load(); }
    void SetCovert(bool bCovert);
    int GetDownloadMode() const { return 0; }
    int GetDownThenDel() const { return m_nDownThenDel; }

    // The recordings database connection of the calling thread (one per thread, each
    // with a busy time-out); never null. Valid until the thread ends or the manager goes.
    QSqlDatabase* GetDatabase();
    void CreateRecordsTable();
    static const char* RecordsCreateStatement();
    QString DatabasePath() const;

    void SetDeviceSession(DeviceSession session);
    void GetDeviceSession(QString strSerial, DeviceSession* pSession);
    void SetDeviceLoginHandle(QString strSerial, long lLoginHandle);
    QString GetSerialByLoginHandle(long lLoginHandle);
    QString GetDevicePassword(QString strSerial);
    int GetDeviceId(QString strSerial);

    void SetLogExporting(bool bExporting) { m_bLogExporting = bExporting; }
    bool IsLogExporting() const { return m_bLogExporting.load(); }
    void SetCurrentPage(int nPage) { m_nCurrentPage = nPage; }
    int GetCurrentPage() const { return m_nCurrentPage.load(); }

    // The folder the device pages run adb in and write their temporary files to: the
    // program's "VQR" folder, or "VQR" in the user's data folder when the program folder
    // cannot be written (an installed program). Created when missing.
    static QString ToolFolder();
    bool CheckToolDirWritable();
    bool CheckSavePathWritable();
    static bool HasInvalidPathSymbol(const QString& strPath);

    static QString DefaultSavePath();

    // Makes a file (created empty when missing) or folder (with its missing parents) private
    // to the user: 0600 or 0700, never through a link. False, with a log line, when it cannot.
    static bool MakePrivate(const QString& strPath, bool bFolder);
    // Makes a missing folder, with its missing parents, private to the user (0700); a folder
    // that exists is left as it is.
    static bool MakeFolder(const QString& strPath);
    // The download folder exists: the default one is made (private) when first needed; a
    // folder the user chose and that has gone is not made again.
    bool EnsureSavePath();

private:
    CsSessionMgr();
    void LoadSettings();
    void SaveSettings();
    void OpenLanguageFile();

    QFile m_langFile;
    CsLanguageTable m_langTable;
    std::mutex m_langMutex;
    bool m_bLangParsed = false;
    std::atomic<int> m_nLanguage{0};
    QString m_strSavePath;
    QSqlDatabase m_db;
    std::mutex m_dbMutex;
    QSettings m_settings;
    std::mutex m_sessionMutex;
    QMap<QString, DeviceSession> m_sessions;
    std::atomic<bool> m_bCovert{false};
    std::atomic<bool> m_bLogExporting{false};
    std::atomic<int> m_nCurrentPage{0};
    int m_nDownThenDel = -1;
    std::mutex m_settingsMutex;  // guards m_strSavePath and the saves
    uint64_t m_nGeneration = 0;
    Qt::HANDLE m_ownerThread = nullptr;
};
