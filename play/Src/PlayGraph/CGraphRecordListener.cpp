/*
 * Turns a recorder's events into calls on the port's callback manager, casting each argument to a
 * pointer-sized integer. The frame rate and resolution events answer 1, the data and segment
 * events 0, whatever the user callback did.
 */
#include "PlayGraph/CGraphRecordListener.h"

#include "PlayGraph/CCallBackManager.h"

namespace klplay {

int CGraphRecordListener::OnFrameRateChanged(int /*frameRate*/, uint32_t /*frameTime*/, int* reopen, char* path)
{
    // The recorder's own reopen and path pointers go out, so the callback can write through them.
    m_pCallBack->FireConvertEvent(1, intptr_t(reopen), intptr_t(path));
    return 1;
}

int CGraphRecordListener::OnResolutionChanged(int /*width*/, int /*height*/, uint32_t /*frameTime*/, int* reopen,
                                              char* path)
{
    m_pCallBack->FireConvertEvent(2, intptr_t(reopen), intptr_t(path));
    return 1;
}

int CGraphRecordListener::OnRecordData(const uint8_t* data, uint32_t length, uint32_t offsetLow,
                                       uint32_t offsetHigh)
{
    m_pCallBack->FireRecordNotify(intptr_t(data), intptr_t(length), intptr_t(offsetLow), intptr_t(offsetHigh));
    return 0;
}

int CGraphRecordListener::OnSegmentClosed(const char* path, uint64_t size)
{
    m_pCallBack->FireSegmentNotify(intptr_t(path), intptr_t(size));
    return 0;
}

} // namespace klplay
