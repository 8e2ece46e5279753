/*
 * Finds the format of a stream, creates the matching analyzer and queues the frames it reports.
 * ParseData feeds the input buffer, and the judge buffer too while the type is unknown; once the
 * analyzer exists it calls back into OnFrame, and GetOneFrame then hands the queue out one frame
 * at a time. The queue must be emptied before the next ParseData, which clears it. Keys may arrive
 * before there is an analyzer: they are stored under m_keyLock and passed on later.
 */
#include "StreamAnalzyer/StreamAnalyzer.h"

#include <algorithm>
#include <new>

#include "StreamAnalzyer/Company/HBStreamV30.h"
#include "Tools/FSLog.h"
#include "framesift/FSDecryptParam.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src/StreamAnalzyer/StreamAnalyzer";
bool IsKeySubtype(int s) { return s == 0 || s == 8 || s == 18 || s == 20; }
// For these streams m_frameExts runs parallel to m_frames, index by index.
bool OwnExtPerFrame(int streamType) { return streamType == CHBStreamV30::kStreamType; }
} // namespace

CStreamAnalyzer::CStreamAnalyzer(int bufferSize) : m_bufferSize(bufferSize) {}

CStreamAnalyzer::~CStreamAnalyzer()
{
    ClearBuffer();
    m_key8.Clear();
    delete m_analyzer;
    m_analyzer = nullptr;
}

int CStreamAnalyzer::Init()
{
    m_judgeData.Init(m_bufferSize);
    const int r = m_data.Init(m_bufferSize);
    m_key8.Init(1024);
    return r;
}

// A nonzero type skips the judging, so the judge buffer is never fed.
int CStreamAnalyzer::InitWithType(int type)
{
    m_streamType = type;
    return Init();
}

int CStreamAnalyzer::CreateAnalyzer()
{
    if (m_streamType == 0) m_streamType = m_creator.JudgeStreamType(&m_judgeData);
    // The usual result while too few bytes have arrived to tell the format; ParseData keeps the
    // input and tries again on its next call.
    if (m_streamType == 0) return m_error.Keep(FS_ERR_IVS_VERSION);
    // The judge is done with its bytes once the type is known.
    m_judgeData.Reset();
    m_analyzer = CParserCreator::CreateStreamAnalyzer(m_streamType);
    if (!m_analyzer) return m_error.Keep(FS_ERR_STREAM_TYPE);
    if (m_analyzer->Init() != FS_OK) {
        delete m_analyzer;
        m_analyzer = nullptr;
        return m_error.Keep(FS_ERR_NO_MEMORY);
    }
    // Runs only after Init has succeeded, so records stay held if creation fails and go to the
    // analyzer made by a later attempt.
    HandKeyRecordsOver();
    return FS_OK;
}

void CStreamAnalyzer::HandKeyOver()
{
    // The first test spares each ParseData the lock when no key waits; the second repeats it under
    // the lock that SetDecryptKey holds while it changes the key and the flag.
    if (!m_keyPending.load()) return;
    CFSAutoMutexLock lock(m_keyLock);
    if (!m_keyPending.load()) return;
    if (m_keyType == 1) {
        m_analyzer->SetDecryptKey(1, m_key1.Data(), m_key1.Length());
    } else if (m_keyType == 8) {
        m_analyzer->SetDecryptKey(8, m_key8.Data(), m_key8.Size());
        // Type 8 keys are collected by appending, so the handed-over bytes must go or the next key
        // would be added behind them.
        m_key8.Clear();
    }
    m_keyPending = false;
}

int CStreamAnalyzer::ParseData(const void* data, int length)
{
    // Frames not fetched since the previous call are dropped.
    m_frames.clear();
    m_exts.clear();
    m_frameExts.clear();
    m_nextFrame = 0;
    if (!data || length < 0) return m_error.Keep(FS_ERR_PARAM);
    int r = m_data.SetInputData(data, length);
    if (r != FS_OK) return m_error.Keep(r);
    // m_judged is set only after CreateAnalyzer has succeeded, so past this block m_analyzer is
    // never null.
    if (!m_judged) {
        if (m_streamType == 0) {
            r = m_judgeData.SetInputData(data, length);
            if (r != FS_OK) return m_error.Keep(r);
        }
        r = CreateAnalyzer();
        if (r != FS_OK) {
            const int size = m_data.Size();
            // With 4194305 bytes waiting, SaveRemain(4194301) keeps the last 4. The judge starts
            // afresh only if the type is still unknown, not if a known type failed to produce an
            // analyzer.
            if (size > kJudgeKeepLimit) {
                m_data.SaveRemain(size - 4);
                if (m_streamType == 0) {
                    m_judgeData.Reset();
                    m_creator.StreamReset();
                }
            } else if (size > 0) {
                // Everything, however short, waits for the next call.
                m_data.SaveRemain(0);
            }
            return m_error.Keep(r);
        }
        m_judged = true;
        FS_LOG(FS_LOG_INFO, kSource, "stream type %d", m_streamType.load());
    }
    HandKeyOver();
    r = m_analyzer->ParseData(&m_data, this);
    if (r != FS_OK) return m_error.Keep(r);
    return FS_OK;
}

// Called by the analyzer from inside ParseData or FlushBuffer. The record is copied but the bytes
// behind its pointers are not.
int CStreamAnalyzer::OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext)
{
    if (!record) return FS_OK;
    try {
        m_frames.push_back(*record);
        if (OwnExtPerFrame(m_streamType)) {
            try {
                m_frameExts.push_back(ext ? *ext : FS_FRAME_EXT{});
            } catch (const std::bad_alloc&) {
                // Takes the frame back so that both vectors keep the same length and GetOneFrame
                // pairs them correctly.
                m_frames.pop_back();
                throw;
            }
        }
        if (record->frametype == FS_FRAME_VIDEO && ext && (m_streamType == 8 || m_streamType == 13)) {
            const int s = record->framesubtype;
            if (IsKeySubtype(s)) {
                m_lastKeyExt = *ext;
                m_keyExtKept = true;
                m_exts[record->frameseq] = *ext;
            } else {
                // m_exts is emptied by each ParseData, so a dependent frame whose key frame came
                // in an earlier call would find nothing. The remembered key extension is put back
                // under its own sequence number.
                if (m_exts.empty() && m_keyExtKept) m_exts[m_lastKeyExt.frameseq] = m_lastKeyExt;
                if (s == 19) m_exts[record->frameseq] = *ext;
            }
        }
    } catch (const std::bad_alloc&) {
        return FS_ERR_NO_MEMORY;
    }
    return FS_OK;
}

// When no extension matches the frame, outExt keeps what the caller had in it.
int CStreamAnalyzer::GetOneFrame(FS_FRAME_RECORD* out, FS_FRAME_EXT* outExt)
{
    if (!out || !outExt) return FS_ERR_PARAM;
    if (m_nextFrame >= m_frames.size()) return FS_ERR_LIST_EMPTY;
    *out = m_frames[m_nextFrame];
    if (m_nextFrame < m_frameExts.size()) *outExt = m_frameExts[m_nextFrame];
    // m_exts is left alone here, because the frame just taken is still looked up in it below.
    if (++m_nextFrame == m_frames.size()) {
        // All handed out: the queue starts again at the front, its room kept.
        m_frames.clear();
        m_frameExts.clear();
        m_nextFrame = 0;
    }
    FS_FRAME_RECORD& r = *out;
    // A frame the analyzer decrypted (into memory it owns) no longer announces encryption.
    if ((r.streamtype == 8 || r.streamtype == 13) && r.decrypted && r.framedata) {
        if (r.encrypttype == 1) {
            const int pos = r.encryptitempos + 1;
            if (pos >= 0 && pos < r.framedatalen) r.framedata[pos] = 0xFF;
        } else if (r.encrypttype == 8) {
            const int pos = r.keyringitempos + 2;
            if (pos >= 0 && pos < r.framedatalen) r.framedata[pos] = 0;
        } else if (r.encrypttype >= 10 && r.encrypttype <= 13) {
            if (r.encodetype == 13) {
                // The first unit's protection flags (after a 4-byte start code).
                uint8_t* b = r.framebody;
                // Clears the two low bits only, so 0x1D becomes 0x1C.
                if (b && r.framebodylen > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1) b[4] &= 0xFC;
            } else {
                const int pos = r.encryptitempos + 2;
                if (pos >= 0 && pos < r.framedatalen) r.framedata[pos] = 0;
            }
        }
        r.encrypttype = 0;
        r.encryptlen = 0;
    }
    if (r.frametype == FS_FRAME_VIDEO && !m_exts.empty()) {
        const int s = r.framesubtype;
        // These subtypes take only the extension stored under their own sequence number.
        if (s == 0 || s == 18 || s == 19 || s == 20) {
            auto it = m_exts.find(r.frameseq);
            if (it != m_exts.end()) *outExt = it->second;
        } else {
            // Other frames take the nearest extension with a smaller number: with entries 10 and
            // 20, frame 15 gets 20 from lower_bound and steps back to 10. If there is no smaller
            // entry, nothing is copied.
            auto it = m_exts.lower_bound(r.frameseq);
            if (it != m_exts.begin()) {
                --it;
                *outExt = it->second;
                if (it->second.videoframesubtype == 19) outExt->refdistance = 0;
            }
        }
    }
    return FS_OK;
}

// The analyzer, the stream type and the last key extension survive, so the next input is parsed as
// the same format.
int CStreamAnalyzer::ClearBuffer()
{
    m_frames.clear();
    m_exts.clear();
    m_frameExts.clear();
    m_nextFrame = 0;
    m_data.Reset();
    return FS_OK;
}

// Frames found here are added behind those still queued, as only ParseData and ClearBuffer drop
// unfetched ones.
int CStreamAnalyzer::FlushBuffer()
{
    if (!m_analyzer) return m_error.Keep(FS_ERR_IVS_VERSION);
    return m_error.Keep(m_analyzer->FlushData(&m_data, this));
}

int CStreamAnalyzer::GetRemainData(const uint8_t** data, int* length)
{
    if (!data || !length) return m_error.Keep(FS_ERR_PARAM);
    const uint8_t* p = nullptr;
    int n = 0;
    m_data.GetRemainData(p, n);
    *data = p;
    *length = n;
    return FS_OK;
}

int CStreamAnalyzer::SetDecryptKey(int keyType, const void* key, int keyLength)
{
    CFSAutoMutexLock lock(m_keyLock);
    if (!key || keyLength <= 0) return FS_ERR_PARAM;
    // A key of another type is refused before anything is stored.
    if (keyType != 1 && keyType != 8) return FS_ERR_PARAM;
    // A type 1 key replaces the previous one, while type 8 pieces given before the next ParseData
    // are joined: two pieces of 8 bytes go over as one key of 16.
    if (keyType == 1) {
        if (m_key1.Alloc(keyLength) != FS_OK || m_key1.Assign(key, keyLength) != FS_OK) return FS_ERR_NO_MEMORY;
    } else {
        if (m_key8.Append(key, keyLength) != FS_OK) return FS_ERR_NO_MEMORY;
    }
    m_keyType = keyType;
    m_keyPending = true;
    return FS_OK;
}

int CStreamAnalyzer::SetKeyRecord(int flag, const DECRYPT_PARAM* record)
{
    if (!record || !record->pKey || record->nKeyLen == 0) return FS_ERR_PARAM;
    int type = 0;
    if (flag == 4) {
        type = 9;
    } else if (flag >= 5 && flag <= 8) {
        if (record->nKeyLen > 16 || !record->pKey2 || record->nKey2Len == 0 || record->nKey2Len > 20)
            return FS_ERR_PARAM;
        type = flag + 5;
    } else {
        return FS_ERR_PARAM;
    }
    CFSAutoMutexLock lock(m_keyLock);
    if (m_analyzer) return m_analyzer->SetKeyRecord(type, record);
    if (m_heldRecords.size() >= kMaxHeldKeyRecords) return FS_ERR_PARAM;
    try {
        // The caller's pointers need to hold only during this call, so the bytes are copied.
        HeldKeyRecord held;
        held.key.assign(record->pKey, record->pKey + record->nKeyLen);
        if (record->pKey2 && record->nKey2Len > 0)
            held.keyId.assign(record->pKey2, record->pKey2 + record->nKey2Len);
        if (record->pBlock64 && record->nFlag) held.block64.assign(record->pBlock64, record->pBlock64 + 64);
        // Without a copied block the flag is forced to 0, so the rebuilt record never announces a
        // block while pBlock64 is null.
        held.flag = held.block64.empty() ? 0 : record->nFlag;
        m_heldRecords.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
        return FS_ERR_NO_MEMORY;
    }
    m_heldType = type;
    return FS_OK;
}

void CStreamAnalyzer::HandKeyRecordsOver()
{
    // Takes m_keyLock itself, and SetKeyRecord holds the same lock, so CreateAnalyzer is called
    // without it.
    CFSAutoMutexLock lock(m_keyLock);
    for (HeldKeyRecord& held : m_heldRecords) {
        DECRYPT_PARAM record{};
        record.pKey = held.key.data();
        record.nKeyLen = static_cast<uint32_t>(held.key.size());
        record.pKey2 = held.keyId.empty() ? nullptr : held.keyId.data();
        record.nKey2Len = static_cast<uint32_t>(held.keyId.size());
        record.nFlag = held.flag;
        record.pBlock64 = held.block64.empty() ? nullptr : held.block64.data();
        const int r = m_analyzer->SetKeyRecord(m_heldType, &record);
        // A refused record is only logged; the analyzer is still used and the remaining records
        // are tried.
        if (r != FS_OK) FS_LOG(FS_LOG_WARN, kSource, "key record of type %d refused: %d", m_heldType, r);
    }
    // Must come after the loop above, whose records point straight into these vectors.
    for (HeldKeyRecord& held : m_heldRecords) std::fill(held.key.begin(), held.key.end(), 0);
    m_heldRecords.clear();
}

bool CStreamAnalyzer::SetParam(const char* name, int64_t value)
{
    // With a type given to InitWithType the analyzer can be made before the first input; otherwise
    // the bytes judged so far must suffice. Setting m_judged stops ParseData from creating a
    // second one.
    if (!m_analyzer) {
        const int r = CreateAnalyzer();
        if (r != FS_OK) return false;
        m_judged = true;
    }
    return m_analyzer->SetParam(name, value);
}

bool CStreamAnalyzer::GetParam(const char* name, int64_t& value)
{
    if (!m_analyzer) {
        const int r = CreateAnalyzer();
        if (r != FS_OK) return false;
        m_judged = true;
    }
    return m_analyzer->GetParam(name, &value);
}

} // namespace FrameSift
} // namespace Tarvo
