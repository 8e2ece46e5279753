/*
 * Indexes an IFV file from its tables and reads single frames back on request. ParseFile opens a
 * second file object for payloads, checks the four header objects and walks the data objects,
 * moving m_offset on by the size that each object states. Whole table entries go to AddEntry,
 * which may load and parse the frame, adds it to m_index and reports it to the sink.
 * GetFrameByIndex later takes offset and length from m_index and reads through the same second
 * object, so m_readLock keeps its reads apart from those of a running parse.
 */
#include "FileAnalzyer/IFV/IfvFile.h"

#include <cstring>
#include <new>

#include "Tools/FSError.h"
#include "Tools/FSLog.h"
#include "Tools/FSTools.h"
#include "utils/ByteOrder.h"

using Tarvo::Utils::ReadLe32;

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\IFV\\IfvFile";

// GUIDs as they stand in the file (first three groups little-endian).
const uint8_t kMainGuid[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kVideoGuid[16] = {0x41, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const uint8_t kAudioGuid[16] = {0xE3, 0xCB, 0x1A, 0x4B, 0x0B, 0x10, 0xD0, 0x11,
                                0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const uint8_t kFourthGuid[16] = {0x20, 0xDB, 0xFE, 0x4C, 0xF6, 0x75, 0xCF, 0x11,
                                 0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
const uint8_t kDataGuid[16] = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                               0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

} // namespace

CIfvFile::CIfvFile() = default;

CIfvFile::~CIfvFile()
{
    if (m_readBack) m_readBack->Close();
    // CreateESParser handed over a raw pointer, and this object owns it.
    delete m_parser;
}

void CIfvFile::UpdateProgress()
{
    if (m_fileLength <= 0) {
        m_progress.store(0);
    } else if (m_offset <= m_fileLength) {
        // Held at 99 until ParseFile stores 100 at its end; offset 1500 of 2000 gives 75. An
        // offset past the end of the file leaves the last value standing.
        int p = static_cast<int>(static_cast<uint64_t>(m_offset) * 100 / static_cast<uint64_t>(m_fileLength));
        if (p > 99) p = 99;
        m_progress.store(p);
    }
}

int CIfvFile::ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink)
{
    if (!sink) return FS_ERR_NO_MEMORY;
    if (!file) return FS_ERR_PARAM;
    m_sink = sink;
    m_progress.store(0);
    m_offset = 0;
    {
        CFSAutoMutexLock lock(m_readLock);
        // Payloads are read through this second object, while m_cursor reads headers and tables
        // from the first.
        m_readBack = file->Reopen();
        if (!m_readBack || !m_readBack->IsOpen()) return FS_ERR_FILE_OPEN;
        m_fileLength = m_readBack->GetLength();
    }
    m_summary.filelength = static_cast<uint32_t>(m_fileLength);
    if (!m_cursor) {
        m_cursor.reset(new (std::nothrow) CFileCursor(file, 0));
        if (!m_cursor) return FS_ERR_NO_MEMORY;
    }
    int r = ParseHeaderObjects();
    if (r == FS_OK) {
        // The summary goes out whenever the headers were good, even if the walk then failed or was
        // stopped, so the sink learns what was counted up to there. Damaged headers end the parse
        // without it.
        r = ParseDataObjects();
        sink->OnParseEnd(&m_summary);
    }
    m_progress.store(100);
    return r;
}

int CIfvFile::ParseHeaderObjects()
{
    struct Part {
        const uint8_t* guid;
        uint8_t* bytes;
        int size;
    };
    // The order is fixed, as each object is expected where the one before it ends. Only the
    // leading fields are kept; a larger stated size skips the rest.
    const Part parts[] = {{kMainGuid, m_main, kMainHeader},
                          {kVideoGuid, m_video, kVideoHeader},
                          {kAudioGuid, m_audio, kAudioHeader},
                          {kFourthGuid, m_fourth, kFourthHeader}};
    for (const Part& p : parts) {
        if (!m_cursor->SeekTo(m_offset) || m_cursor->Read(p.bytes, p.size) != p.size ||
            std::memcmp(p.bytes, p.guid, 16) != 0) {
            FS_LOG(FS_LOG_ERROR, kSource, "IFV header object at %lld is missing or damaged",
                   static_cast<long long>(m_offset));
            return FS_ERR_BAD_FORMAT;
        }
        const uint32_t size = ReadLe32(p.bytes + 16);
        // A smaller size would place the next object inside the fields just read.
        if (size < static_cast<uint32_t>(p.size)) {
            FS_LOG(FS_LOG_ERROR, kSource, "IFV header object at %lld is smaller than its fields",
                   static_cast<long long>(m_offset));
            return FS_ERR_BAD_FORMAT;
        }
        m_offset += size;
        // A file length of 0 is replaced by the recorded size; otherwise the limit in
        // ParseDataObjects would be 0 and no data object would be read.
        if (p.bytes == m_main && m_fileLength == 0) m_fileLength = ReadLe32(m_main + 60);
        if (p.bytes == m_video) SelectVideoParser();
    }
    UpdateProgress();
    return FS_OK;
}

void CIfvFile::SelectVideoParser()
{
    // The comparison is exact, including case. With any other code m_codec stays as it is and no
    // parser is made; frames are still indexed, with their kind taken from the table entry.
    const uint8_t* code = m_video + 36;
    auto is = [code](const char* s) { return std::memcmp(code, s, 4) == 0; };
    int codec = 0;
    if (is("X264") || is("H264")) codec = 4;
    else if (is("MP4S") || is("m4s2") || is("M4S2")) codec = 1;
    if (codec == 0) return;
    m_codec = codec;
    if (!m_parser) m_parser = CreateESParser(codec);
}

// Reaching the limit, a stop request and an undersized object all end with FS_OK; a wrong GUID or
// a failed read gives an error. Frames added before that stay in the index.
int CIfvFile::ParseDataObjects()
{
    if (!m_cursor) return FS_ERR_NO_MEMORY;
    const int64_t recorded = ReadLe32(m_main + 60);
    const int64_t limit = m_fileLength < recorded ? m_fileLength : recorded;
    std::vector<uint8_t> entries;
    // Up to the end of the file (or the recorded size): a walk that reaches it is complete.
    while (!m_stop.load() && m_offset + kDataHeader <= limit && (m_offset >> 32) == 0) {
        uint8_t head[kDataHeader];
        if (!m_cursor->SeekTo(m_offset) || m_cursor->Read(head, kDataHeader) <= 0) return FS_ERR_FILE_READ;
        if (std::memcmp(head, kDataGuid, 16) != 0) return FS_ERR_BAD_FORMAT;
        const uint32_t size = ReadLe32(head + 16);
        // An object smaller than its own header would be read again and again.
        if (size < static_cast<uint32_t>(kDataHeader)) {
            FS_LOG(FS_LOG_ERROR, kSource, "IFV data object at %lld has size %u, the walk ends",
                   static_cast<long long>(m_offset), size);
            break;
        }
        uint64_t count = ReadLe32(head + 28);
        // The table lies inside the object and the file.
        const uint64_t room = (size - kDataHeader) / kEntry;
        // The stated count is cut to what fits: an object of 132 bytes holds (132 - 48) / 28 = 3
        // entries at most, and if only 60 bytes of the file follow the header, 2 remain.
        if (count > room) count = room;
        const int64_t rest = m_fileLength - (m_offset + kDataHeader);
        if (rest < 0) break;
        if (count > static_cast<uint64_t>(rest) / kEntry) count = static_cast<uint64_t>(rest) / kEntry;
        if (count > 0) {
            try {
                entries.resize(static_cast<size_t>(count) * kEntry);
            } catch (...) {
                return FS_ERR_NO_MEMORY;
            }
            // No seek is needed, as the table starts right where the header read ended.
            const int64_t got = m_cursor->Read(entries.data(), static_cast<int64_t>(entries.size()));
            if (got <= 0) return FS_ERR_FILE_READ;
            // Entries not read whole are left out.
            for (int64_t e = 0; e + kEntry <= got && !m_stop.load(); e += kEntry) AddEntry(entries.data() + e);
        }
        m_offset += size;
        UpdateProgress();
        // The counter starts at 1, so one less is the number of frames numbered so far. Duration
        // is that number divided by the latest frame's rate, for example 250 / 25 = 10, and 0
        // without a positive rate.
        m_summary.videocount = m_summary.framecount = static_cast<uint32_t>(m_frameCounter - 1);
        m_summary.duration = m_lastRate > 0 ? static_cast<uint32_t>((m_frameCounter - 1) / m_lastRate) : 0;
    }
    return FS_OK;
}

// The record's pointers aim into copy and hold until the next call with the same vector, so
// parsing and read-back each have their own. A result of -1 means there is no read-back object;
// the two callers turn it into different error codes.
int CIfvFile::ReadPayload(FS_FRAME_RECORD& r, int64_t offset, bool read, std::vector<uint8_t>& copy)
{
    if (!read) return FS_OK;
    CFSAutoMutexLock lock(m_readLock);
    if (!m_readBack) return -1;
    // This also refuses lengths of 2^31 and more, which turned negative in the record.
    if (r.framedatalen <= 0) return FS_ERR_PARAM;
    try {
        copy.resize(static_cast<size_t>(r.framedatalen));
    } catch (...) {
        return FS_ERR_NO_MEMORY;
    }
    if (m_readBack->ReadAt(offset, copy.data(), r.framedatalen) != r.framedatalen) {
        FS_LOG(FS_LOG_WARN, kSource, "IFV frame at %lld: fewer than %d bytes", static_cast<long long>(offset),
               r.framedatalen);
        return FS_ERR_FILE_READ;
    }
    r.framedata = r.framebody = copy.data();
    return FS_OK;
}

// ParseDataObjects ignores the result, so a refused entry is left out and the walk goes on with
// the next.
int CIfvFile::AddEntry(const uint8_t* e)
{
    const uint32_t offset = ReadLe32(e);
    const uint32_t length = ReadLe32(e + 4);
    // Frames outside the file are not indexed.
    if (length == 0 || static_cast<int64_t>(offset) + length > m_fileLength) {
        FS_LOG(FS_LOG_WARN, kSource, "IFV entry (%u, %u) lies outside the file", offset, length);
        return FS_ERR_PARAM;
    }
    FS_INDEX_INFO index;
    // Add stores the reserved bytes of this structure too, so they must not be left undefined.
    std::memset(&index, 0, sizeof index);
    index.payloadoffset = index.frameoffset = offset;
    FS_FRAME_RECORD r{};
    r.frametype = FS_FRAME_VIDEO;
    r.framesubtype = ReadLe32(e + 20) == 3 ? FS_VIDEO_I : FS_VIDEO_P;
    r.encodetype = m_codec;
    r.streamtype = 140;
    r.framebodylen = r.framedatalen = static_cast<int32_t>(length);
    // This comes before the counter moves, so a frame whose bytes cannot be read takes no sequence
    // number.
    const int rc = ReadPayload(r, offset, m_readPayloads, m_parseCopy);
    if (rc != FS_OK) return rc == -1 ? FS_ERR_FILE_OPEN : rc;
    // Whole-number division: a time of 400000 with divisor 10000 gives 40. A divisor of 0 gives
    // timestamp 0.
    const uint32_t divisor = ReadLe32(m_video + 20);
    r.timestamp = divisor ? static_cast<int32_t>(ReadLe32(e + 8) / divisor) : 0;
    r.frameseq = m_frameCounter++;
    // Without loaded bytes framebody is null and the parser is passed over.
    if (m_parser && r.framebody) m_parser->ParseFrameInfo(r.framebody, r.framebodylen, &r);
    if (r.framesubtype < 0) r.framesubtype = FS_VIDEO_P;
    r.deinterlace = 2;
    m_lastRate = r.rate;
    if (length > m_summary.maxframesize) m_summary.maxframesize = length;
    if (r.framesubtype == FS_VIDEO_I) ++m_summary.keyframecount;
    FS_FRAME_EXT ext{};
    const int added = m_index.Add(&index, &r, &ext);
    if (added != FS_OK) return added;
    // From the next entry on, ReadPayload returns at once and frames are indexed from the table
    // alone.
    if (m_sink->OnIndex(&index, &r, nullptr) < 0) m_readPayloads = false;
    return FS_OK;
}

int CIfvFile::GetProcess(int* percent)
{
    if (!percent) return FS_ERR_PARAM;
    *percent = m_progress.load();
    return FS_OK;
}

int CIfvFile::GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (!index || !info) return FS_ERR_PARAM;
    // Local copies keep the caller's structures unchanged on failure, except that a failed read
    // sets the two data pointers to null.
    FS_INDEX_INFO idx;
    FS_FRAME_RECORD r;
    const int got = m_index.GetEntry(index->index, &idx, &r, nullptr);
    if (got != FS_OK) return got;
    const int rc = ReadPayload(r, idx.frameoffset, true, m_backCopy);
    if (rc != FS_OK) {
        info->framedata = info->framebody = nullptr;
        return rc == -1 ? FS_ERR_NO_MEMORY : rc;
    }
    *info = r;
    *index = idx;
    return FS_OK;
}

int CIfvFile::GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    // The record comes back with null data pointers, as the index keeps none; GetFrameByIndex is
    // the call that loads bytes.
    return m_index.GetEntry(number, index, info, nullptr);
}

} // namespace FrameSift
} // namespace Tarvo
