/*
 * Pushes stream bytes through an FS_ parser and hands each finished frame to the owner's callback.
 * Open creates the parser and gives it the stored keys; InputData passes a block to
 * InputFrameData, which delivers plain frames through FrameComplete and feeds the body of a
 * wrapped frame to a second parser by calling itself. A callback result of -1 ends the block and
 * travels back to the caller of InputData. A handle of 0 means no parser, and m_record is one
 * scratch record shared by the loops of both parsers and by Flush.
 */
#include "StreamAnalyzer/CSFFrameSift.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/ConvertFrameInfo.h"
#include "Common/SFLog.h"
#include "framesift/FrameSiftAPI.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace klplay {

using Tarvo::FrameSift::FS_FRAME_INFO;

namespace {

std::mutex g_startupLock;
bool g_started = false;

bool IsRawStreamType(int type)
{
    return type == 7 || type == 12 || type == 31 || type == 144 || type == 145;
}

} // namespace

CSFFrameSift::~CSFFrameSift()
{
    Close();
}

int CSFFrameSift::Startup()
{
    std::lock_guard<std::mutex> guard(g_startupLock);
    // The flag is set only after a successful load, so a refused start can be tried again; the
    // lock keeps two threads from loading at once.
    if (g_started) {
        return 1;
    }
    const void* module = CLoadDependLibrary::GetModuleHandle();
    SF_LOG(5, "CSFFrameSift::Startup %p\n", module);
    // The parser finds its own folder from the module handle in the second field.
    uint8_t block[64] = {};
    const uint32_t handle32 = uint32_t(reinterpret_cast<uintptr_t>(module));
    std::memcpy(block + 4, &handle32, 4);
    if (FS_LoadLibrary(block) != 0) {
        return 0;
    }
    const char* version = FS_GetVersion();
    SF_LOG(5, "FS_GetVersion:%s\n", version ? version : "");
    g_started = true;
    return 1;
}

int CSFFrameSift::Open(intptr_t user, ISFParserCallback* callback)
{
    // Opening an open parser reports success but keeps the earlier user and callback; Close must
    // come first to change them.
    if (m_parser != 0) {
        return 0;
    }
    m_parser = FS_CreateFrameSift(kParserBuffer);
    if (m_parser == 0) {
        SF_LOG(2, "Open Failed. m_hParser is null!\n");
        return -1;
    }
    m_keys.ApplyToStreamParser(m_parser);
    m_callback = callback;
    m_user = user;
    return 0;
}

int CSFFrameSift::InputData(int /*unused*/, const uint8_t* buffer, int length)
{
    // Rejected input returns 0, which differs from -1 for a failed or stopped block and from the
    // full length on success.
    if (buffer == nullptr || length <= 0 || m_parser == 0) {
        SF_LOG(2, "InputData Failed. wrong param! pBuf is %p, nSize is %d\n", static_cast<const void*>(buffer),
               length);
        return 0;
    }
    return InputFrameData(m_parser, buffer, length);
}

int CSFFrameSift::InputFrameData(int handle, const uint8_t* buffer, int length)
{
    FS_ParseData(handle, buffer, length);
    std::memset(&m_record, 0, sizeof m_record);
    while (FS_GetOneFrame(handle, &m_record) == 0) {
        // Frames from the second parser are delivered whatever their tpcompanytype, so the
        // self-call below never goes deeper than one level.
        if (m_record.tpcompanytype == 0 || handle == m_second) {
            if (IsRawStreamType(m_record.streamtype)) {
                // Stays set until Close, so OnRawData gets 1 for this block and the later ones.
                m_rawStream = 1;
            }
            if (!FrameComplete(&m_record)) {
                return -1;
            }
            continue;
        }
        // Another maker's stream inside the frame: the first frame goes whole, later
        // ones without their stream header.
        ++m_nestedCount;
        // Pointer and length are taken out of m_record before the nested call, which clears and
        // refills that record. From the second wrapped frame on, a body of 1000 bytes with a
        // 40-byte stream header is fed as 960 bytes starting at offset 40.
        const uint8_t* body = m_record.framebody;
        int bodyLen = m_record.framebodylen;
        if (m_nestedCount > 1) {
            const int skip = m_record.tpstreamheaderlen;
            body = body ? body + skip : nullptr;
            bodyLen -= skip;
        }
        const int second = GetFrameSiftSecond();
        int result = -1;
        // Without a second parser the result stays -1 and the block fails; a null or used-up body
        // only skips this frame.
        if (second != 0 && body != nullptr && bodyLen > 0) {
            result = InputFrameData(second, body, bodyLen);
        } else if (second != 0) {
            result = 0; // nothing left to feed
        }
        if (result == -1) {
            SF_LOG(2, "CSFFrameSift.InputFrameData Failed!\n");
            return -1;
        }
        std::memset(&m_record, 0, sizeof m_record);
    }
    // Until a second parser exists, the pushed block itself is reported. Afterwards only the
    // nested call reports, so the owner gets the unwrapped body and not the wrapped block as well.
    if ((m_second == 0 || handle == m_second) && m_callback) {
        m_callback->OnRawData(buffer, length, m_rawStream);
    }
    return length;
}

bool CSFFrameSift::FrameComplete(FS_FRAME_INFO* record)
{
    SF_LOG(6,
           "Enter FrameComplete, streamType:%d, frameType:%d, frameSubType:%d, frameSeq:%d, frameLen:%d, "
           "frameRate:%d, width:%d, height:%d\n",
           record->streamtype, record->frametype, record->framesubtype, record->frameseq, record->framedatalen,
           record->rate, record->width, record->height);
    SF_FRAME_INFO frame;
    std::memset(&frame, 0, sizeof frame);
    ConvertFrameInfo(record, &frame);
    const int result = m_callback ? m_callback->onOutputFrame(m_user, &frame) : 0;
    // The frame may have come from either parser, so both drop what they hold; the false result
    // makes InputFrameData return -1.
    if (result == -1) {
        FS_ClearBuffer(m_parser);
        if (m_second != 0) {
            FS_ClearBuffer(m_second);
        }
        return false;
    }
    std::memset(record, 0, sizeof *record);
    return true;
}

int CSFFrameSift::GetFrameSiftSecond()
{
    // Created at the first wrapped frame and kept until Close, so the nested stream can continue
    // across blocks. A failed creation leaves 0 and is tried again at the next wrapped frame.
    if (m_second == 0) {
        m_second = FS_CreateFrameSift(kParserBuffer);
        if (m_second == 0) {
            SF_LOG(2, "CreateSecondParser Fail.\n");
        }
    }
    return m_second;
}

int CSFFrameSift::Flush()
{
    if (m_parser == 0) {
        return 1;
    }
    // Frames released by the flush go straight to the callback, without the wrapped-frame check of
    // InputFrameData.
    FS_FlushBuffer(m_parser);
    std::memset(&m_record, 0, sizeof m_record);
    while (FS_GetOneFrame(m_parser, &m_record) == 0) {
        SF_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof frame);
        ConvertFrameInfo(&m_record, &frame);
        if (m_callback && m_callback->onOutputFrame(m_user, &frame) == -1) {
            FS_ClearBuffer(m_parser);
            return -1;
        }
        std::memset(&m_record, 0, sizeof m_record);
    }
    return 1;
}

int CSFFrameSift::Close()
{
    if (m_parser != 0) {
        FS_Destroy(m_parser);
        m_parser = 0;
    }
    if (m_second != 0) {
        FS_Destroy(m_second);
        m_second = 0;
    }
    m_callback = nullptr;
    m_rawStream = 0;
    // Counting starts afresh, so the first wrapped frame after the next Open is again fed whole,
    // header included.
    m_nestedCount = 0;
    return 0;
}

int CSFFrameSift::GetRemainLen()
{
    if (m_parser == 0) {
        return 0;
    }
    // The parser wants somewhere to put the pointer even when only the count is asked for.
    const uint8_t* data = nullptr;
    int length = 0;
    FS_GetRemainData(m_parser, &data, &length);
    return length;
}

int CSFFrameSift::ClearBuffer()
{
    if (m_parser != 0) {
        FS_ClearBuffer(m_parser);
    }
    if (m_second != 0) {
        FS_ClearBuffer(m_second);
    }
    return 1;
}

int CSFFrameSift::SetSecurityKey(const uint8_t* key, uint32_t length)
{
    m_keys.SetKey(key, length);
    // An open parser gets the key at once; otherwise the copy in m_keys waits for Open.
    if (m_parser != 0 && key != nullptr) {
        FS_StreamEncryptKey(m_parser, 8, key, int(length));
    }
    return 1;
}

int CSFFrameSift::SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size)
{
    if (!CSFKeySlots::Acceptable(record, size)) {
        return 0;
    }
    if (!m_keys.Fill(keyType, record)) {
        return 0;
    }
    // With a parser open the record is applied now and the slot index stays, so the next record
    // replaces this one. With none open the index advances, so up to ten records gather for Open
    // before the oldest is overwritten.
    if (m_parser != 0) {
        m_keys.ApplySlotToStreamParser(m_parser, m_keys.Current());
    } else {
        m_keys.Advance();
    }
    return 1;
}

} // namespace klplay
