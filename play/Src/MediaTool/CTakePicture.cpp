#include "MediaTool/CTakePicture.h"

#include "Common/CDateTime.h"
#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/CSFSystem.h"

#include <new>

namespace klplay {

namespace {

// Real-time slice between two looks at the library clock while waiting.
constexpr unsigned kWaitSlice = 5;

} // namespace

CTakePicture::CTakePicture(IPlayTimerService* timer)
{
    try {
        m_pGraph = std::make_shared<CPlayGraph>(kPort, timer);
        if (!m_pGraph->IsComplete()) {
            m_pGraph->Release();
            m_pGraph.reset();
        }
    } catch (const std::bad_alloc&) {
        m_pGraph.reset();
    }
}

CTakePicture::~CTakePicture()
{
    if (m_pGraph) {
        m_pGraph->Release();
        m_pGraph.reset();
    }
    m_event.SFCloseEvent();
}

int CTakePicture::GetTimePicture(const char* path, const PLAY_DATETIME* time, PLAY_TIMEPICTURE_CALLBACK picture,
                                 void* user)
{
    if (!m_pGraph || path == nullptr) {
        return 0;
    }
    m_event.SFCloseEvent();
    if (!m_event.SFCreateEvent(0, 0)) {
        return 0;
    }
    m_nResult.store(0);
    m_nIndexFlag.store(0);
    m_bIndexNoticed.store(0);
    m_nPictures.store(0);
    m_nTargetTime = 0;
    m_nFrameTime.store(0);
    if (time != nullptr) {
        // A request that names no valid local time could never match: nothing to look for.
        m_nTargetTime = MakeTime(time->nYear, time->nMonth, time->nDay, time->nHour, time->nMinute, time->nSecond);
        if (m_nTargetTime == 0) {
            return 0;
        }
    }
    m_pfnPicture = picture;
    m_pUser = user;
    // Every callback is in place before the file opens: the source starts decoding on its
    // own, and a picture it hands over before the seek is checked like any other.
    // kCbDecode hands the frame's date and time; the picture itself follows through kCbDec
    // on the same thread for the same frame.
    if ((time != nullptr &&
         m_pGraph->SetCallBack(kCbFileRefEx, reinterpret_cast<void*>(&CTakePicture::OnFileIndex), this) == 0) ||
        m_pGraph->SetCallBack(kCbDecode, reinterpret_cast<void*>(&CTakePicture::OnFrameTime), this) == 0 ||
        m_pGraph->SetCallBack(kCbDec, reinterpret_cast<void*>(&CTakePicture::OnPicture), this) == 0 ||
        m_pGraph->SetCallBack(kCbFileEnd, reinterpret_cast<void*>(&CTakePicture::OnFileEnd), this) == 0 ||
        m_pGraph->SetCallBack(kCbDigitalSign, reinterpret_cast<void*>(&CTakePicture::OnDigitalSign), this) == 0) {
        ClearCallbacks();
        return 0;
    }
    if (m_pGraph->OpenFile(path) == 0) {
        ClearCallbacks();
        return 0;
    }
    if (time != nullptr) {
        // Until the index notice (a picture, file end or signature result may come first).
        while (m_nIndexFlag.load() == 0 && m_nResult.load() == 0) {
            if (!Wait(kStallLimit, false) || m_bIndexNoticed.load()) {
                break;
            }
        }
        if (m_nIndexFlag.load() == 0 || m_nResult.load() != 0) {
            return Finish();
        }
        // An index notice that came while the file opened, before the loop above, left the
        // event set: the wait for the picture must not take it for an answer.
        m_event.SFResetEvent();
        // The index knows the seconds the file covers: outside them no picture can match.
        SF_PLAY_TIME_INFO range{};
        m_pGraph->GetPlayTimeInfo(&range);
        const bool known = range.nStartTime > 0 && range.nEndTime >= range.nStartTime;
        if (known && (m_nTargetTime < range.nStartTime || m_nTargetTime > range.nEndTime)) {
            return Finish();
        }
        // The seek lands on a key frame dated at or before its second, but not always on the
        // first picture of it: seeking to the second before reaches every picture of the
        // wanted one. Within the first second of the file it plays from the start.
        if (!known || m_nTargetTime - 1 >= range.nStartTime) {
            int32_t seek[7];
            TimeToDateTime(seek, m_nTargetTime - 1);
            m_pGraph->SeekToAbsTime(seek);
        }
    }
    m_pGraph->SetInt32(kKeyDecodeThreads, 1);
    if (m_pGraph->Play(0) == 0) {
        return Finish();
    }
    m_pGraph->Fast();
    if (m_nResult.load() == 0) {
        if (time != nullptr) {
            Wait(kStallLimit, true);
        } else {
            Wait(kFirstPictureLimit, false);
        }
    }
    return Finish();
}

bool CTakePicture::Wait(uint32_t limit, bool progress)
{
    uint32_t start = CSFSystem::SFGetTickCount();
    uint32_t seen = m_nPictures.load();
    for (;;) {
        if (m_event.SFWaitEvent(kWaitSlice) == CSFEvent::kWaitObject0) {
            return true;
        }
        if (progress) {
            const uint32_t now = m_nPictures.load();
            if (now != seen) {
                seen = now;
                start = CSFSystem::SFGetTickCount();
            }
            // The graph's own file-end notice runs through the port table only: ask it.
            SF_PLAY_TIME_INFO info{};
            if (m_pGraph->GetPlayTimeInfo(&info) != 0 && info.bEnd != 0) {
                return m_event.SFWaitEvent(0) == CSFEvent::kWaitObject0;
            }
        }
        if (CSFSystem::SFGetTickCount() - start >= limit) {
            return false;
        }
    }
}

int CTakePicture::Finish()
{
    m_pGraph->Stop();
    m_pGraph->CloseFile();
    ClearCallbacks();
    return m_nResult.load();
}

void CTakePicture::ClearCallbacks()
{
    // No callback of this request may reach a later one.
    for (int key : {kCbDec, kCbDecode, kCbFileRefEx, kCbFileEnd, kCbDigitalSign}) {
        m_pGraph->SetCallBack(key, nullptr, nullptr);
    }
}

void CTakePicture::OnFileIndex(int /*port*/, int created, void* user)
{
    auto* self = static_cast<CTakePicture*>(user);
    self->m_nIndexFlag.store(created);
    self->m_bIndexNoticed.store(1);
    self->m_event.SFSetEvent();
}

void CTakePicture::OnFrameTime(int /*port*/, PLAY_DECODE_INFO* /*decode*/, PLAY_FRAME_INFO_EX* info, void* user)
{
    auto* self = static_cast<CTakePicture*>(user);
    if (info == nullptr || info->nType != kDecodedPicture) {
        return;
    }
    const PLAY_SYSTEMTIME& t = info->stTime;
    self->m_nFrameTime.store(MakeTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond));
}

void CTakePicture::OnPicture(int /*port*/, uint8_t* bytes, int size, PLAY_FRAME_INFO* info, void* user,
                             intptr_t /*reserved*/)
{
    auto* self = static_cast<CTakePicture*>(user);
    if (info == nullptr || info->nType != kInfoPicture) {
        return;
    }
    const int64_t frameTime = self->m_nFrameTime.exchange(0);
    self->m_nPictures.fetch_add(1);
    if (self->m_nTargetTime != 0 && frameTime != self->m_nTargetTime) {
        return;
    }
    int expected = 0;
    if (self->m_nResult.load() != 0) {
        return;
    }
    if (self->m_pfnPicture != nullptr) {
        self->m_pfnPicture(kPort, bytes, size, info, self->m_pUser, 0);
    }
    if (self->m_nResult.compare_exchange_strong(expected, 1)) {
        self->m_event.SFSetEvent();
    }
}

void CTakePicture::OnFileEnd(int /*port*/, void* user)
{
    static_cast<CTakePicture*>(user)->m_event.SFSetEvent();
}

void CTakePicture::OnDigitalSign(int /*port*/, int /*first*/, int result, void* user)
{
    auto* self = static_cast<CTakePicture*>(user);
    int expected = 0;
    if (result == 0) {
        self->m_nResult.compare_exchange_strong(expected, -1);
    } else if (result == -1) {
        self->m_nResult.compare_exchange_strong(expected, -2);
    } else {
        return;
    }
    self->m_event.SFSetEvent();
}

} // namespace klplay
