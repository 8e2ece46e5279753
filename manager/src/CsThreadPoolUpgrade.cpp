/*
 * Pushes an upgrade file to one device through adb as a thread pool task and passes its progress
 * on with the serial. SetParam comes before run, which reads both strings. The process object made
 * in run lives until the destructor stops and deletes it.
 */
#include "CsThreadPoolUpgrade.h"

#include "CsLog.h"
#include "CsPageCommon.h"
#include "CsUpgradeProcess.h"

#include <QMetaObject>

CsThreadPoolUpgrade::CsThreadPoolUpgrade() : QObject(nullptr)
{
    // The pool must not delete the task; its owner does.
    setAutoDelete(false);
}

CsThreadPoolUpgrade::~CsThreadPoolUpgrade()
{
    if (CsUpgradeProcess* process = m_pProcess.exchange(nullptr)) {
        process->Stop();
        delete process;
    }
}

void CsThreadPoolUpgrade::SetParam(const QString& strSerial, const QString& strUpFile)
{
    m_strSerial = strSerial;
    m_strUpFile = strUpFile;
}

void CsThreadPoolUpgrade::Stop()
{
    // The flag comes first: a Stop before run has stored its process finds no pointer, but run
    // then sees the flag.
    m_bStopped = true;
    if (CsUpgradeProcess* process = m_pProcess.load()) process->Stop();
}

void CsThreadPoolUpgrade::OnUpdatePos(int nPos)
{
    // The error text is stored before the signal, so a directly connected slot can already read
    // it.
    if (nPos == -2)
        if (CsUpgradeProcess* process = m_pProcess.load()) m_strErrText = process->LastErrorText();
    Q_EMIT UpdateUpgradePos(m_strSerial, nPos);
}

void CsThreadPoolUpgrade::run()
{
    if (m_strSerial.isEmpty()) {
        m_bFinished = true;
        return;
    }
    auto* process = new CsUpgradeProcess();
    connect(process, &CsUpgradeProcess::UpdateUpgradePos, this, &CsThreadPoolUpgrade::OnUpdatePos);
    m_pProcess = process;
    if (!IsValidSerial(m_strSerial) || m_bStopped.load()) {
        // Nothing is pushed, but the page still learns that this recorder's push ended.
        CSLOG_INFO("upgrade of %s not started", m_strSerial.toUtf8().constData());
        // Invoked by name, so the string must match the slot.
        QMetaObject::invokeMethod(this, "OnUpdatePos", Qt::QueuedConnection, Q_ARG(int, -2));
        m_bFinished = true;
        return;
    }
    const QString toolFolder = PageToolFolder();
    process->Start(toolFolder,
                   {{PageAdbPath(), QStringLiteral("-s"), m_strSerial, QStringLiteral("push"), m_strUpFile,
                     QStringLiteral("/cache/update.zip")}},
                   180000, &m_bStopped);
    m_bFinished = true;
}
