#pragma once
// The statements the recordings pages run on the `Records` table, each with its values
// bound (file names and serials come from recorders and are never spliced into SQL).
#include <QSqlDatabase>
#include <QString>
#include <QVector>

struct RecordRow {
    QString strFilePath;
    QString strFileName;
    int nRecordType = 0;
    qint64 llFileSize = 0;
    QString strStartTime;  // "%4d-%02d-%02d %02d:%02d:%02d"
    QString strEndTime;
    QString strDevSeriel;
    QString strCollectTime;  // "yyyy-MM-dd hh:mm:ss"
    int nBackupStatus = 1;
};

class CsRecordsTable {
public:
    // The calling thread's connection of the session manager.
    CsRecordsTable();
    explicit CsRecordsTable(const QSqlDatabase& db);

    // Rows whose StartTime lies in [start, end] (text comparison), newest first; all kinds
    // when nRecordType is negative.
    bool QueryRange(const QString& strStart, const QString& strEnd, int nRecordType, QVector<RecordRow>* pRows);
    // Whether a row has this file name (or one of two names); its FilePath when found.
    bool FindByFileName(const QString& strName, QString* pFilePath = nullptr);
    bool FindByFileNames(const QString& strName1, const QString& strName2, QString* pFilePath = nullptr);
    // Inserts a finished download; an empty CollectTime becomes the current local time.
    bool Insert(const RecordRow& row);
    // Number of stored files named like the planned path with anything between its base
    // name and its last four characters (the extension); -1 on error. '%', '_' and '\'
    // in the path match only themselves.
    int CountBaseName(const QString& strPlannedPath);
    // After a conversion to MP4: FileName = old name minus its last three characters + "mp4",
    // FilePath = the MP4's path and FileSize = the MP4's size.
    bool UpdateAfterConvert(const QString& strOldName, const QString& strOldPath, const QString& strNewPath,
                            qint64 llNewSize);
    bool DeleteByPath(const QString& strPath);

    QString LastError() const { return m_strLastError; }

private:
    QSqlDatabase m_db;
    QString m_strLastError;
};
