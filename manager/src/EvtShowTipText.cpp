/*
 * Forwards tip events to the owning window, holding one mutex across the whole SetTipText call.
 */
#include "EvtShowTipText.h"

#include "VQRManager.h"

EvtShowTipText::EvtShowTipText()
{
    m_strName = QStringLiteral("SHOW_TIP_TEXT");
}

EvtShowTipText::~EvtShowTipText() = default;

void EvtShowTipText::SetOwner(VQRManager* pOwner)
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    owner = pOwner;
}

void EvtShowTipText::HandleEvent(QString strText, qint64 llParam)
{
    // The mutex is not recursive: SetTipText must not lead back to SetOwner or to this handler on
    // the same thread.
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    if (owner) owner->SetTipText(strText, llParam);
}
