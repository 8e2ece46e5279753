/*
 * Reads indexed STAR streams: an index block queues one entry per frame, and the frames are then
 * cut by the listed sizes. ParseData alternates between draining the pending frames and searching
 * for the next block, and the queue and the pending count outlive a call, so a block may be
 * finished by later input. BuildFrame maps the codec tag to a stream type, and DeliverFrame uses
 * that type to choose an inner analyzer, a rebuild of the H.264 units or plain delivery. Copies
 * handed to the sink last until the next ParseData.
 */
#include "StreamAnalzyer/Company/StarStream.h"

#include <cctype>
#include <cstring>
#include <new>

#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/KLAVStream.h"
#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\StarStream";
constexpr int kBlockHeader = 20;
constexpr int kEntrySize = 20;

bool IsVideoKind(int k) { return k == 2 || k == 3 || k == 10 || k == 11; }
} // namespace

int CollectLengthPrefixedNals(const uint8_t* d, int n, CFSBuffer* join)
{
    if (!d || !join) return -1;
    int i = 0;
    // Five bytes are needed: the start code and the unit type behind it.
    while (i + 5 <= n) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)) {
            ++i;
            continue;
        }
        const int type = d[i + 4] & 0x1F;
        int64_t length = 0;
        // The length lies in front of the start code: none can be read before the data.
        if (type == 1 || type == 5) {
            // A byte of at most 128 behind the unit header means the length sits one byte nearer
            // and is stored less one: 0x34 0x12 at i - 3 gives 4660 + 1 = 4661.
            if (i + 6 <= n && d[i + 5] <= 128) {
                if (i >= 3) length = static_cast<int64_t>(d[i - 3] | (d[i - 2] << 8)) + 1;
            } else if (i >= 4) {
                length = d[i - 4] | (d[i - 3] << 8);
            }
        } else if (type == 7) {
            length = 16;
        } else if (type == 8) {
            if (i >= 4) length = d[i - 4] | (d[i - 3] << 8);
        }
        if (length <= 0) {
            ++i;
            continue;
        }
        // A length running past the data is cut to what is left, so Append never reads beyond the
        // input.
        if (length > n - i) length = n - i;
        join->Append(d + i, static_cast<int>(length));
        i += static_cast<int>(length);
    }
    return 0;
}

CStarStream::CStarStream()
{
    std::memset(&m_outer, 0, sizeof m_outer);
    std::memset(&m_savedI, 0, sizeof m_savedI);
}

CStarStream::~CStarStream() = default;

// Checks that header and entries are both buffered before it queues anything, so a retry after
// false adds no entry twice. A block with no entries returns true with pos unmoved, which
// ParseData must allow for.
bool CStarStream::ReadIndexBlock(CLogicData* data, int* pos)
{
    const uint8_t* h = data->GetData(*pos, kBlockHeader);
    if (!h) return false;
    const int count = ReadLe16(h + 16);
    if (count == 0) return true;
    const uint8_t* e = data->GetData(*pos + kBlockHeader, count * kEntrySize);
    if (!e) return false;
    int videos = 0;
    uint32_t first = 0, last = 0;
    for (int k = 0; k < count; ++k) {
        const uint8_t* p = e + k * kEntrySize;
        Entry entry;
        entry.size = ReadLe32(p);
        entry.time = ReadLe32(p + 4);
        for (int c = 0; c < 4; ++c) entry.tag[c] = static_cast<char>(std::toupper(p[8 + c]));
        entry.width = ReadLe16(p + 14);
        entry.height = ReadLe16(p + 16);
        entry.kind = ReadLe16(p + 18);
        // An entry of size 0 is not queued but still counts as pending. With three entries, one of
        // them empty, the third turn finds the queue empty and yields a damaged record of length
        // 0, which moves the scan nowhere.
        if (entry.size != 0) m_entries.push_back(entry);
        if (IsVideoKind(entry.kind)) {
            if (videos == 0) first = entry.time;
            last = entry.time;
            ++videos;
        }
    }
    // N frames span N - 1 intervals: 26 video entries from time 0 to 1000 give 25000 / 1000 = 25.
    // Without a rising time the former rate stays, which also avoids dividing by zero.
    if (videos > 0 && last > first)
        m_rate = static_cast<int32_t>((static_cast<int64_t>(videos) * 1000 - 1000) / (last - first));
    m_baseTime = ReadLe32(h + 8);
    m_pendingCount = count;
    *pos += kBlockHeader + count * kEntrySize;
    return true;
}

bool CStarStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    r->streamtype = 146;
    if (m_entries.empty()) {
        r->valid = FS_VALID_HEAD_DAMAGED;
        return true;
    }
    // Taken by value, because the entry is popped while its fields are still in use.
    const Entry e = m_entries.front();
    if (e.size > static_cast<uint32_t>(kMaxVendorFrame)) {
        // No frame is this long: the entry is given up.
        m_entries.pop_front();
        r->valid = FS_VALID_HEAD_DAMAGED;
        return true;
    }
    uint8_t* f = data->GetData(start, static_cast<int>(e.size));
    // The entry stays queued, so the same frame is tried again once more data is there.
    if (!f) return false;
    r->framedata = r->framebody = f;
    r->framedatalen = r->framebodylen = static_cast<int32_t>(e.size);
    if (IsVideoKind(e.kind)) {
        r->frametype = FS_FRAME_VIDEO;
        r->framesubtype = (e.kind == 3 || e.kind == 11) ? FS_VIDEO_I : FS_VIDEO_P;
        r->width = e.width;
        r->height = e.height;
        r->rate = m_rate;
        r->timestamp = static_cast<int32_t>(m_baseTime + e.time);
        r->frameseq = m_videoSeq++;
        r->deinterlace = 2;
        // ReadIndexBlock has put the tags in upper case, so one spelling of each is enough.
        if (std::memcmp(e.tag, "X264", 4) == 0 || std::memcmp(e.tag, "H264", 4) == 0) {
            r->encodetype = 4;
        } else if (std::memcmp(e.tag, "SVM4", 4) == 0 || std::memcmp(e.tag, "M4S2", 4) == 0) {
            r->encodetype = 1;
        } else if (std::memcmp(e.tag, "HKH4", 4) == 0) {
            r->encodetype = 0;
            r->streamtype = 0;
            // The tag alone does not name the container, so the first four bytes decide; if
            // neither matches, type 0 sends the frame on unchanged.
            if (e.size >= 4 && ReadBe32(f) == 0x000001BAu) r->streamtype = 145;
            else if (e.size >= 4 && ReadBe32(f) == 0x01000000u) r->streamtype = 144;
        } else if (std::memcmp(e.tag, "KLM4", 4) == 0 || std::memcmp(e.tag, "KLH4", 4) == 0) {
            r->encodetype = 0;
            r->streamtype = 8;
        } else if (std::memcmp(e.tag, "SVH4", 4) == 0) {
            // Provisional: DeliverFrame sets 4 once the units have been collected.
            r->encodetype = 131;
            r->streamtype = 147;
        }
    } else {
        r->frametype = FS_FRAME_AUDIO;
    }
    m_entries.pop_front();
    return true;
}

int CStarStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    int pos = 0;
    FS_FRAME_RECORD record;
    FS_FRAME_EXT ext;
    for (;;) {
        // Pending frames come first, as they lie directly behind the index block, possibly one
        // read in an earlier call. Each call starts at position 0, so the saved remainder has to
        // begin with the unfinished frame.
        while (m_pendingCount > 0) {
            std::memset(&record, 0, sizeof record);
            std::memset(&ext, 0, sizeof ext);
            if (!BuildFrame(data, pos, &record, &ext)) {
                EndParse();
                return data->SaveRemain(pos);
            }
            if (record.framedatalen > 0) data->SetFramePos(pos, pos);
            --m_pendingCount;
            DeliverFrame(&record, &ext);
            pos += record.framedatalen;
        }
        int head = -1;
        for (int i = pos; i + 4 <= n; ++i) {
            const uint8_t* p = data->GetData(i, 4);
            if (p && ReadBe32(p) == 0x46474746u) {
                head = i;
                break;
            }
        }
        if (head < 0) {
            // The last three bytes may be the start of a split head word and are kept: with 100
            // bytes and none found, pos becomes 97. It never moves back behind frames already
            // delivered.
            pos = n - 3 > pos ? n - 3 : pos;
            break;
        }
        int behind = head;
        if (!ReadIndexBlock(data, &behind)) {
            EndParse();
            return data->SaveRemain(head);
        }
        // A block without entries is passed over as well.
        pos = behind == head ? head + kBlockHeader : behind;
    }
    EndParse();
    if (pos >= n) return data->ConsumeAll();
    return data->SaveRemain(pos);
}

void CStarStream::KeyFrameFill(FS_FRAME_RECORD* r)
{
    if (r->frametype != FS_FRAME_VIDEO) return;
    if (r->framesubtype == FS_VIDEO_I) {
        m_savedI = *r;
        return;
    }
    r->encodetype = m_savedI.encodetype;
    r->rate = m_savedI.rate;
    r->width = m_savedI.width;
    r->height = m_savedI.height;
    r->deinterlace = m_savedI.deinterlace;
}

void CStarStream::DeliverFrame(FS_FRAME_RECORD* scanned, FS_FRAME_EXT* ext)
{
    // The scan moves on by the record it built: what is handed on is a copy.
    m_outer = *scanned;
    FS_FRAME_RECORD out = *scanned;
    FS_FRAME_RECORD* r = &out;
    if (!m_sink) return;
    switch (r->streamtype) {
    case 145:
        if (!m_hikPs) m_hikPs.reset(new (std::nothrow) CHikPsStream());
        if (m_hikPs && r->framedata && r->framedatalen > 0) {
            // InputFrame reports through OnFrame, which calls the sink itself; going on to the
            // common call below would deliver the outer frame as well.
            m_hikPs->InputFrame(r, this);
            return;
        }
        break;
    case 144:
        if (!m_hikPrivate) m_hikPrivate.reset(new (std::nothrow) CHikPrivateStream());
        if (m_hikPrivate) {
            uint8_t caller[80] = {};
            m_hikPrivate->ParseOneFrame(caller, r);
        }
        break;
    case 8:
        if (!m_klav) m_klav.reset(new (std::nothrow) CKLAVStream());
        if (m_klav && r->framedata) {
            m_klav->ParseFrame(r->framedata, r);
            KeyFrameFill(r);
        }
        break;
    case 147: {
        m_join.Clear();
        if (r->framedatalen <= 0 || m_join.Append(r->framedata, r->framedatalen) != 0) break;
        // Reads from the frame and not from m_join, which grows during the call. For a 1000-byte
        // frame with 800 bytes of units, m_join ends at 1800 bytes and the body is the 800 bytes
        // from offset 1000.
        CollectLengthPrefixedNals(r->framedata, r->framedatalen, &m_join);
        uint8_t* copy = m_copies.AddCopy(m_join.Data(), m_join.Size());
        if (!copy) {
            FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
            break;
        }
        r->framedata = copy;
        r->framebody = copy + r->framedatalen;
        r->framebodylen = m_join.Size() - r->framedatalen;
        r->streamtype = 147;
        r->encodetype = 4;
        break;
    }
    default: break;
    }
    m_sink->OnFrame(r, ext);
}

// Receives frames from the HIK PS analyzer and joins the outer frame's bytes with the inner body
// in one copy. DeliverFrame must have set m_outer first, and its pointer refers to the scan
// buffer, so this works only while that frame is being delivered. Each inner frame gets its own
// copy of the outer bytes.
int CStarStream::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!m_sink || !r) return 0;
    m_join.Clear();
    if (m_join.Append(m_outer.framedata, m_outer.framedatalen) != 0) return 0;
    if (r->framebody && r->framebodylen > 0 && m_join.Append(r->framebody, r->framebodylen) != 0) return 0;
    uint8_t* copy = m_copies.AddCopy(m_join.Data(), m_join.Size());
    if (!copy) {
        FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
        return 0;
    }
    r->framedata = copy;
    r->framedatalen = m_outer.framedatalen;
    r->streamtype = m_outer.streamtype;
    r->framebody = copy + m_outer.framedatalen;
    return m_sink->OnFrame(r, nullptr);
}

} // namespace FrameSift
} // namespace Tarvo
