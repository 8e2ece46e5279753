/*
 * Holds the process-wide session object and what hangs on it: settings loaded at construction and
 * saved after a change, language texts, device sessions keyed by serial and the recordings
 * database. The constructing thread uses the main connection; another thread gets its own from
 * GetDatabase, tied to this manager by a generation number. Separate mutexes guard the language
 * table, the settings and the sessions. None is recursive, so a method that holds one must not
 * call another that locks the same. Path helpers choose where data, tools and downloads live.
 */
#include "CsSessionMgr.h"

#include "CsCommon.h"
#include "CsLog.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>

namespace {

std::mutex g_instanceMutex;
CsSessionMgr* g_instance = nullptr;
QString g_dataFolder;
// Numbers the managers made in this process, so that a connection opened under a destroyed one is
// recognised as stale.
std::atomic<uint64_t> g_generation{0};
// Goes into each worker connection's name; it is not reset, so a name is not reused.
std::atomic<uint64_t> g_threadConnections{0};

const char kConnectionName[] = "Rec_info";
// Waits up to 10000 ms for another connection's lock before a statement fails as busy.
const char kConnectOptions[] = "QSQLITE_BUSY_TIMEOUT=10000";

// The database connection of a worker thread: a clone of the main connection, removed
// again when the thread ends.
struct ThreadDatabase {
    QSqlDatabase db;
    QString strName;
    uint64_t nGeneration = 0;
    // Qt wants every handle to a connection gone before removeDatabase, so db is emptied first. An
    // empty strName means nothing is held, and a second call does nothing.
    void Release()
    {
        if (strName.isEmpty()) return;
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(strName);
        strName.clear();
    }
    ~ThreadDatabase() { Release(); }
};

bool WriteTestFile(const QString& strPath)
{
    // Append mode creates a missing file and keeps what an existing one holds. The result reports
    // only the opening, not the write.
    FILE* file = std::fopen(Utf8ToLocal(strPath.toUtf8()).constData(), "at");
    if (!file) return false;
    std::fputs("test create file", file);
    std::fclose(file);
    return true;
}

}  // namespace

CsSessionMgr* CsSessionMgr::instance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // The constructor runs with g_instanceMutex held, so nothing it calls may call instance():
    // that would deadlock. The thread that gets here first becomes the owner of the main
    // connection.
    if (!g_instance) g_instance = new CsSessionMgr();
    return g_instance;
}

void CsSessionMgr::destroy()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Pointers taken from instance() dangle from here on; a later instance() builds a new manager
    // with the next generation number.
    delete g_instance;
    g_instance = nullptr;
}

void CsSessionMgr::SetDataFolder(const QString& strFolder)
{
    g_dataFolder = strFolder;
}

QString CsSessionMgr::ProgramFolder()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QString::fromStdString(vqr::platform::programFolder());
}

QString CsSessionMgr::SkinFolder()
{
    return ProgramFolder() + QStringLiteral("/Skin/");
}

QString CsSessionMgr::DataFolder()
{
    // The order is the folder set by SetDataFolder, the environment variable, a writable program
    // folder, then the user's folder. Nothing is cached: each call decides anew.
    if (!g_dataFolder.isEmpty()) return g_dataFolder;
    // A run that must not write beside the program (the whole-program tests) names its own.
    const QString fromEnvironment = qEnvironmentVariable("VQR_MANAGER_DATA");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    const QString program = ProgramFolder();
    if (vqr::platform::isWritableFolder(program.toStdString())) return program;
    return QString::fromStdString(vqr::platform::userDataFolder());
}

QString CsSessionMgr::DefaultSavePath()
{
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) videos = QDir::homePath() + "/Videos";
    return videos + "/VQR/";
}

CsSessionMgr::CsSessionMgr()
    : QObject(nullptr),
      m_langFile(QStringLiteral("VQRManagerLang.xml")),
      m_settings(QStringLiteral("VQRManager"), QStringLiteral("VQRManager"))
{
    // The first manager gets 1, so the 0 in a fresh ThreadDatabase matches none.
    m_nGeneration = ++g_generation;
    m_ownerThread = QThread::currentThreadId();

    // The recordings database.
    if (QSqlDatabase::contains(kConnectionName)) {
        // The destructor closes the connection but leaves its name registered, so a second manager
        // finds it here. The false keeps Qt from opening it before the file name and options below
        // are set.
        m_db = QSqlDatabase::database(kConnectionName, false);
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnectionName);
    }
    // The database, its journal files (which SQLite makes with the database's mode) and the
    // settings are the user's own: made 0600 (in a 0700 folder) before anything is written.
    MakePrivate(DatabasePath(), false);
    MakePrivate(QFileInfo(m_settings.fileName()).absolutePath(), true);
    MakePrivate(m_settings.fileName(), false);
    m_db.setDatabaseName(DatabasePath());
    m_db.setConnectOptions(kConnectOptions);
    if (!m_db.open()) {
        CSLOG_ERROR("open sqlite Error");
    } else {
        QSqlQuery query(m_db);
        // WAL lets other connections read while one writes. The mode is stored in the database
        // file, so worker connections need not set it.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL;"))) CSLOG_ERROR("PRAGMA error");
    }
    CreateRecordsTable();

    LoadSettings();
    OpenLanguageFile();
}

CsSessionMgr::~CsSessionMgr()
{
    {
        std::lock_guard<std::mutex> lock(m_langMutex);
        if (m_langFile.isOpen()) m_langFile.close();
    }
    m_db.close();
    SaveSettings();
}

bool CsSessionMgr::MakePrivate(const QString& strPath, bool bFolder)
{
    if (strPath.isEmpty()) return false;
    std::string error;
    const std::string path = QFile::encodeName(strPath).toStdString();
    const bool ok = bFolder ? vqr::platform::makePrivateFolder(path, &error) : vqr::platform::makePrivateFile(path, &error);
    if (!ok) CSLOG_ERROR("cannot make %s private: %s", path.c_str(), error.c_str());
    return ok;
}

bool CsSessionMgr::MakeFolder(const QString& strPath)
{
    if (QFileInfo(strPath).isDir()) return true;
    return MakePrivate(strPath, true);
}

bool CsSessionMgr::EnsureSavePath()
{
    const QString strPath = GetSavePath();
    if (QFileInfo(strPath).isDir()) return true;
    QString strDefault = DefaultSavePath();
    if (!strDefault.endsWith(QLatin1Char('/'))) strDefault += QLatin1Char('/');
    // Both sides lose their trailing slash before the comparison; any other missing folder is
    // refused, not made.
    if (QDir::cleanPath(strPath) != QDir::cleanPath(strDefault)) return false;
    return MakeFolder(QDir::cleanPath(strPath));
}

QString CsSessionMgr::DatabasePath() const
{
    return DataFolder() + "/RecordInfo.sqlite";
}

const char* CsSessionMgr::RecordsCreateStatement()
{
    return "create table Records( \t\t\t\t\t\t\t\t\t  FilePath\ttext NULL, \t\t\t\t\t\t\t\t\t  "
           "FileName\ttext NULL, \t\t\t\t\t\t\t\t\t  RecordType\tinteger\t, \t\t\t\t\t\t\t\t\t  "
           "FileSize\tINT64, \t\t\t\t\t\t\t\t\t  StartTime\ttext NULL, \t\t\t\t\t\t\t\t\t  "
           "EndTime\ttext NULL, \t\t\t\t\t\t\t\t\t  DevSeriel\ttext\tNULL, \t\t\t\t\t\t\t\t\t  "
           "CollectTime TEXT NULL,\t\t\t\t\t\t\t\t\t  BackupStatus\tinteger\t\t\t\t\t\t\t\t\t  ); ";
}

void CsSessionMgr::CreateRecordsTable()
{
    // record() is empty for a table that does not exist, so repeated calls do nothing more. An
    // existing table keeps its columns whatever the create statement says.
    if (!m_db.record(QStringLiteral("Records")).isEmpty()) return;
    QSqlQuery query(m_db);
    if (query.exec(QString::fromLatin1(RecordsCreateStatement())))
        CSLOG_INFO("create Records Database");
    else
        CSLOG_ERROR("create Records Database error");
}

QSqlDatabase* CsSessionMgr::GetDatabase()
{
    if (QThread::currentThreadId() == m_ownerThread) return &m_db;
    thread_local ThreadDatabase t;
    // A new connection is made on the thread's first call, after the manager was replaced, or when
    // the old one is closed. The thread_local object releases it at thread end.
    if (t.strName.isEmpty() || t.nGeneration != m_nGeneration || !t.db.isOpen()) {
        std::lock_guard<std::mutex> lock(m_dbMutex);
        t.Release();
        t.strName = QStringLiteral("%1_%2").arg(kConnectionName).arg(++g_threadConnections);
        t.nGeneration = m_nGeneration;
        t.db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), t.strName);
        t.db.setDatabaseName(DatabasePath());
        t.db.setConnectOptions(kConnectOptions);
        if (!t.db.open()) CSLOG_ERROR("open sqlite Error");
    }
    return &t.db;
}

void CsSessionMgr::LoadSettings()
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_nLanguage = m_settings.value(QStringLiteral("Language"), 0).toString().toInt();
    m_strSavePath = m_settings.value(QStringLiteral("SavePath"), QString()).toString();
    m_bCovert = m_settings.value(QStringLiteral("Covert"), false).toBool();
    const QVariant downThenDel = m_settings.value(QStringLiteral("DownThenDel"));
    // A missing entry becomes -1, which differs from a stored 0; SaveSettings writes it back as
    // -1.
    m_nDownThenDel = downThenDel.isNull() ? -1 : downThenDel.toInt();
    CSLOG_INFO("Load session info");
}

void CsSessionMgr::SaveSettings()
{
    // Locks here, so a caller must have released m_settingsMutex first, as SetSavePath does with
    // its inner block.
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_settings.setValue(QStringLiteral("Language"), QString::number(m_nLanguage.load()));
    m_settings.setValue(QStringLiteral("SavePath"), m_strSavePath);
    m_settings.setValue(QStringLiteral("Covert"), m_bCovert.load());
    m_settings.setValue(QStringLiteral("DownThenDel"), m_nDownThenDel);
    m_settings.sync();
    CSLOG_INFO("save session info");
}

void CsSessionMgr::OpenLanguageFile()
{
    // Caller holds m_langMutex or runs in the constructor.
    if (m_bLangParsed) return;
    const QStringList candidates = {
        DataFolder().isEmpty() ? QString() : DataFolder() + "/VQRManagerLang.xml",
        ProgramFolder() + "/VQRManagerLang.xml",
    };
    // The first candidate that opens wins, so a file in the data folder overrides the program's.
    for (const QString& path : candidates) {
        if (path.isEmpty() || !QFileInfo::exists(path)) continue;
        m_langFile.setFileName(path);
        if (m_langFile.open(QIODevice::ReadOnly)) break;
    }
    if (!m_langFile.isOpen()) {
        // The user's data folder last, asked for only now: asking makes it.
        const QString userFolder = QString::fromStdString(vqr::platform::userDataFolder());
        const QString path = userFolder.isEmpty() ? QString() : userFolder + "/VQRManagerLang.xml";
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            m_langFile.setFileName(path);
            m_langFile.open(QIODevice::ReadOnly);
        }
    }
    // m_bLangParsed stays false here, so each later GetText looks for the file again.
    if (!m_langFile.isOpen()) return;
    m_langTable.Load(m_langFile.readAll());
    m_bLangParsed = true;
}

QString CsSessionMgr::GetText(const QString& strTextId)
{
    std::lock_guard<std::mutex> lock(m_langMutex);
    OpenLanguageFile();
    return m_langTable.Text(m_nLanguage.load(), strTextId);
}

void CsSessionMgr::SetLanguage(int nLanguage)
{
    m_nLanguage = nLanguage;
    SaveSettings();
}

QString CsSessionMgr::GetSavePath()
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    // The default and the closing slash are stored, not just returned: /data/rec becomes
    // /data/rec/, and the next save writes that form.
    if (m_strSavePath.isEmpty()) m_strSavePath = DefaultSavePath();
    if (!m_strSavePath.endsWith(QLatin1Char('/'))) m_strSavePath += QLatin1Char('/');
    return m_strSavePath;
}

void CsSessionMgr::SetSavePath(const QString& strPath)
{
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        m_strSavePath = strPath;
    }
    SaveSettings();
}

void CsSessionMgr::SetCovert(bool bCovert)
{
    m_bCovert = bCovert;
    SaveSettings();
}

void CsSessionMgr::SetDeviceSession(DeviceSession session)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    m_sessions.remove(session.strSerial);
    m_sessions.insert(session.strSerial, session);
}

void CsSessionMgr::GetDeviceSession(QString strSerial, DeviceSession* pSession)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    auto it = m_sessions.constFind(strSerial);
    // An unknown serial leaves *pSession as the caller filled it.
    if (it != m_sessions.constEnd() && pSession) *pSession = it.value();
}

void CsSessionMgr::SetDeviceLoginHandle(QString strSerial, long lLoginHandle)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    auto it = m_sessions.find(strSerial);
    if (it == m_sessions.end()) return;
    DeviceSession copy = it.value();
    copy.lLoginHandle = lLoginHandle;
    it.value() = copy;
}

QString CsSessionMgr::GetSerialByLoginHandle(long lLoginHandle)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    // Scans in serial order, so the lowest serial wins when several share a handle. Handle 0
    // matches a session whose handle is still the default.
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it)
        if (it.value().lLoginHandle == lLoginHandle) return it.key();
    return {};
}

QString CsSessionMgr::GetDevicePassword(QString strSerial)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    // value() yields a default DeviceSession for an unknown serial, so the password is then empty.
    return m_sessions.value(strSerial).strPassword;
}

int CsSessionMgr::GetDeviceId(QString strSerial)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_sessions.value(strSerial).nDeviceId;
}

QString CsSessionMgr::ToolFolder()
{
    const QString program = ProgramFolder();
    QString folder = program + "/VQR";
    // Moves to the user's folder only when neither the program folder nor its VQR subfolder can be
    // written; a writable subfolder in a read-only program folder is kept.
    if (!vqr::platform::isWritableFolder(program.toStdString()) &&
        !vqr::platform::isWritableFolder(folder.toStdString()))
    {
        // No private folder of the user's: the program's own (where writing fails cleanly),
        // never a folder such as "/VQR".
        const QString user = QString::fromStdString(vqr::platform::userDataFolder());
        if (!user.isEmpty()) folder = user + "/VQR";
    }
    QDir().mkpath(folder);
    return folder;
}

bool CsSessionMgr::CheckToolDirWritable()
{
    const QString folder = ToolFolder();
    const QString testFile = folder + "/CreateFileTest.txt";
    const QString batchFile = folder + "/CreateFileTest.bat";
    // Leftovers go first: QFile::rename refuses to overwrite, so an old .bat would make the rename
    // fail.
    QFile::remove(testFile);
    QFile::remove(batchFile);
    const bool created = WriteTestFile(testFile) && QFileInfo::exists(testFile);
    const bool renamed = created && QFile::rename(testFile, batchFile);
    bool removed = false;
    // Still there only when the rename failed; removed can become true only through the .bat.
    if (QFileInfo::exists(testFile)) QFile::remove(testFile);
    if (QFileInfo::exists(batchFile)) removed = QFile::remove(batchFile);
    return created && renamed && removed;
}

bool CsSessionMgr::CheckSavePathWritable()
{
    const QString testFile = GetSavePath() + "CreateFileTest.txt";
    WriteTestFile(testFile);
    if (!QFileInfo::exists(testFile)) return false;
    return QFile::remove(testFile);
}

bool CsSessionMgr::HasInvalidPathSymbol(const QString& strPath)
{
    // The fourth entry is two ellipsis characters in a row, so a single one passes; the fifth is
    // the left single quote.
    static const QString kRefused[] = {
        QStringLiteral("%"), QStringLiteral("^"), QStringLiteral("'"),
        QString(QChar(0x2026)) + QChar(0x2026), QString(QChar(0x2018)),
    };
    for (const QString& symbol : kRefused)
        if (strPath.contains(symbol, Qt::CaseInsensitive)) return true;
    return false;
}
