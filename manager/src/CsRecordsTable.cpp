/*
 * Runs its SQL on one connection held for the object's life: a method prepares a statement, binds
 * the values in placeholder order and executes it. A failure leaves its text in m_strLastError,
 * which a later success does not clear, so the return value decides whether that text is current.
 * Nothing is locked here; Qt ties a connection to the thread that made it, so an object stays on
 * that thread.
 */
#include "CsRecordsTable.h"

#include "CsSessionMgr.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The query must stand on a row. Columns are looked up by name, so the order SELECT * gives them
// does not matter; a NULL column becomes an empty string or 0.
RecordRow ReadRow(const QSqlQuery& query)
{
    RecordRow row;
    row.strFilePath = query.value(QStringLiteral("FilePath")).toString();
    row.strFileName = query.value(QStringLiteral("FileName")).toString();
    row.nRecordType = query.value(QStringLiteral("RecordType")).toInt();
    row.llFileSize = query.value(QStringLiteral("FileSize")).toLongLong();
    row.strStartTime = query.value(QStringLiteral("StartTime")).toString();
    row.strEndTime = query.value(QStringLiteral("EndTime")).toString();
    row.strDevSeriel = query.value(QStringLiteral("DevSeriel")).toString();
    row.strCollectTime = query.value(QStringLiteral("CollectTime")).toString();
    row.nBackupStatus = query.value(QStringLiteral("BackupStatus")).toInt();
    return row;
}

// Puts a backslash before each character LIKE treats specially and before the backslash itself:
// a_1% becomes a\_1\%. The result only works with an ESCAPE '\' clause in the statement.
QString EscapeLike(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

}  // namespace

CsRecordsTable::CsRecordsTable() : m_db(*CsSessionMgr::instance()->GetDatabase()) {}

CsRecordsTable::CsRecordsTable(const QSqlDatabase& db) : m_db(db) {}

bool CsRecordsTable::QueryRange(const QString& strStart, const QString& strEnd, int nRecordType, QVector<RecordRow>* pRows)
{
    QSqlQuery query(m_db);
    if (nRecordType < 0) {
        query.prepare(QStringLiteral("SELECT * FROM Records WHERE StartTime >= ? and StartTime <= ? Order by StartTime desc"));
    } else {
        query.prepare(QStringLiteral(
            "SELECT * FROM Records WHERE RecordType = ? and StartTime >= ? and StartTime <= ? Order by StartTime desc"));
        // Bound first because RecordType is the first placeholder; the two times follow in both
        // forms of the statement.
        query.addBindValue(nRecordType);
    }
    query.addBindValue(strStart);
    query.addBindValue(strEnd);
    if (!query.exec()) {
        m_strLastError = query.lastError().text();
        return false;
    }
    // Rows are appended, so what pRows already holds stays in front.
    while (query.next())
        if (pRows) pRows->append(ReadRow(query));
    return true;
}

bool CsRecordsTable::FindByFileName(const QString& strName, QString* pFilePath)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT * FROM Records WHERE FileName = ?"));
    query.addBindValue(strName);
    if (!query.exec()) {
        m_strLastError = query.lastError().text();
        return false;
    }
    // No match also returns false but leaves m_strLastError untouched.
    if (!query.next()) return false;
    if (pFilePath) *pFilePath = query.value(QStringLiteral("FilePath")).toString();
    return true;
}

bool CsRecordsTable::FindByFileNames(const QString& strName1, const QString& strName2, QString* pFilePath)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT * FROM Records WHERE FileName = ? OR FileName = ?"));
    query.addBindValue(strName1);
    query.addBindValue(strName2);
    if (!query.exec()) {
        m_strLastError = query.lastError().text();
        return false;
    }
    if (!query.next()) return false;
    if (pFilePath) *pFilePath = query.value(QStringLiteral("FilePath")).toString();
    return true;
}

bool CsRecordsTable::Insert(const RecordRow& row)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "Insert into Records(FilePath,FileName,RecordType,FileSize,StartTime,EndTime, CollectTime, DevSeriel, "
        "BackupStatus) values(?,?,?,?,?,?,?,?,?)"));
    // The bind order follows the column list, where CollectTime comes before DevSeriel, the
    // reverse of their order in RecordRow.
    query.addBindValue(row.strFilePath);
    query.addBindValue(row.strFileName);
    query.addBindValue(row.nRecordType);
    query.addBindValue(row.llFileSize);
    query.addBindValue(row.strStartTime);
    query.addBindValue(row.strEndTime);
    query.addBindValue(row.strCollectTime.isEmpty()
                           ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                           : row.strCollectTime);
    query.addBindValue(row.strDevSeriel);
    query.addBindValue(row.nBackupStatus);
    if (!query.exec()) {
        m_strLastError = query.lastError().text();
        return false;
    }
    return true;
}

int CsRecordsTable::CountBaseName(const QString& strPlannedPath)
{
    // For /v/a.mp4 the split is 8 - 4 = 4 and the pattern /v/a%.mp4, which counts /v/a.mp4 and
    // /v/a(1).mp4 alike. Each half is escaped after the cut, since added backslashes would shift
    // the position.
    const int split = qMax(0, strPlannedPath.size() - 4);
    const QString pattern = EscapeLike(strPlannedPath.left(split)) + QLatin1Char('%') + EscapeLike(strPlannedPath.mid(split));
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("Select COUNT(FilePath) from Records Where FilePath like ? ESCAPE '\\'"));
    query.addBindValue(pattern);
    if (!query.exec() || !query.next()) {
        m_strLastError = query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

bool CsRecordsTable::UpdateAfterConvert(const QString& strOldName, const QString& strOldPath, const QString& strNewPath,
                                        qint64 llNewSize)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("Update Records Set FileName = ?, FilePath = ?, FileSize = ? Where FilePath = ?"));
    // clip.avi becomes clip.mp4: the dot stays with the kept part. A name of three characters or
    // fewer becomes just mp4.
    query.addBindValue(strOldName.left(qMax(0, strOldName.size() - 3)) + QStringLiteral("mp4"));
    query.addBindValue(strNewPath);
    query.addBindValue(llNewSize);
    query.addBindValue(strOldPath);
    // Success means the statement ran; a path that matches no row changes nothing and still
    // returns true.
    if (!query.exec()) {
        m_strLastError = query.lastError().text();
        return false;
    }
    return true;
}

bool CsRecordsTable::DeleteByPath(const QString& strPath)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("Delete from Records WHERE FilePath = ?"));
    query.addBindValue(strPath);
    // As in UpdateAfterConvert, true does not prove that a row was there.
    if (!query.exec()) {
        m_strLastError = query.lastError().text();
        return false;
    }
    return true;
}
