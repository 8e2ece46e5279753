#pragma once
// The main window's handler of "SHOW_TIP_TEXT": hands the tip to its window. The owner is
// cleared (under the handler's lock) before the window goes, so a dispatch running on
// another thread at that moment either finishes first or finds no owner.
#include "EventManager.h"

#include <mutex>

class VQRManager;

class EvtShowTipText : public EventHandler {
public:
    EvtShowTipText();
    ~EvtShowTipText() override;
    void HandleEvent(QString strText, qint64 llParam) override;
    void SetOwner(VQRManager* pOwner);

private:
    std::mutex m_ownerMutex;
    VQRManager* owner = nullptr;
};
