/*
 * Turns a buffered MPEG-2 transport stream into elementary-stream frames. A scan locks onto
 * 188-byte packets and routes them by PID: table packets are gathered into sections that create or
 * update channels, the rest feed those channels. A channel hands its finished frame back through
 * OnFrame, which adds counts, rate and the raw packet bytes before passing it to the caller's
 * sink. The scan, the raw spans and the remainder step share buffer positions (m_firstPacket,
 * m_lastEnd, m_nextPos), which must be rebased together whenever the front of the buffer is
 * dropped. A PAT has to arrive before a PMT is accepted, and a PMT before a channel exists.
 */
#include "StreamAnalzyer/MPEG-2/TSStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Tools/FSLog.h"
#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\MPEG-2\\TSStream";
}

CTSStream::~CTSStream() { ClearStreamMap(); }

// Only the top byte of the 32-bit window is compared with the sync byte 0x47; on a match the whole
// window is stored in m_headWord, otherwise that member keeps its former value.
bool CTSStream::IsFrameHead(uint32_t window)
{
    if ((window >> 24) != 0x47) return false;
    m_headWord = window;
    return true;
}

// m_channels owns the channel objects, while entries in m_pids hold the same raw pointers, so the
// PID table has to drop them in the same step. The PAT and program maps are left as they are.
int CTSStream::ClearStreamMap()
{
    for (auto& c : m_channels) delete c.second;
    m_channels.clear();
    m_pids.ForgetChannels();
    return FS_OK;
}

// Channels go first because the PID table still refers to them. The record-ranges switch is a mode
// rather than something learnt from the stream, so it stays as set.
void CTSStream::ResetTables()
{
    ClearStreamMap();
    m_patSeen = false;
    m_patMap.clear();
    m_programMap.clear();
    m_sections.clear();
    m_dateTime = FSDateTime();
    m_pids.Clear();
    m_currentPid = 0;
    m_firstPacket = m_lastPacket = m_lastEnd = -1;
    m_nextPos = 0;
    m_packetPos = -1;
    m_tableRanges.clear();
    m_lastOfChannel.clear();
    m_flushing = false;
}

// Maps a PMT stream type to a media kind (1 video, 2 audio) and an encode type. Either output
// pointer may be null, and on FS_ERR_PARAM neither is written.
int CTSStream::GetEncodeType(int st, int* mediaType, int* encodeType)
{
    int media = 0, encode = 0;
    switch (st) {
    case 0x02: media = 1; encode = 9; break;
    case 0x03: case 0x04: media = 2; encode = 31; break;
    case 0x0F: media = 2; encode = 26; break;
    case 0x10: media = 1; encode = 1; break;
    case 0x1B: case 0x20: media = 1; encode = 4; break;
    case 0x21: media = 1; encode = 6; break;
    case 0x24: media = 1; encode = 12; break;
    case 0x90: media = 2; encode = 14; break;
    case 0x91: media = 2; encode = 22; break;
    case 0x92: media = 2; encode = 34; break;
    default:
        FS_LOG(FS_LOG_ERROR, kSource, "Ts StreamType %d is invailed", st);
        // Unlisted types in these two ranges are still accepted as audio with encode type 0, after
        // the log line above. Example: 0x81 yields media 2, encode 0, while 0x06 is refused and
        // ParsePMT then skips that stream.
        if ((st >= 0x80 && st <= 0x8F) || (st >= 0x93 && st <= 0xFE)) {
            media = 2;
            encode = 0;
            break;
        }
        return FS_ERR_PARAM;
    }
    if (mediaType) *mediaType = media;
    if (encodeType) *encodeType = encode;
    return FS_OK;
}

// ParsePMT calls this for each accepted stream every time the table repeats, so a known PID is
// updated in place and its channel object survives. Only a new PID allocates a channel.
int CTSStream::AddStream(int program, int pid, int mediaType, int encodeType, int streamIndex)
{
    auto it = m_channels.find(pid);
    if (it != m_channels.end()) {
        CTsChnStream* c = it->second;
        // For non-video streams a different encode type alone does not count as a change here, so
        // a pending frame is not pushed out for it; Update still receives the new values.
        const bool changes = c->MediaType() != mediaType || (mediaType == FS_FRAME_VIDEO && c->EncodeType() != encodeType);
        if (changes && c->HasPendingFrame()) {
            // The PID now carries another stream: the frame it holds goes out under the old
            // type instead of being dropped by the switch. The tables just seen belong to
            // the frames that follow.
            std::vector<CTsChnStream::PacketRange> tables;
            tables.swap(m_tableRanges);
            const uint16_t current = m_currentPid;
            // BuildFrame can lead the sink to TakeFrameRanges, which looks the channel up by
            // m_currentPid. That still names the PMT's PID at this point, so it is switched for
            // the call and restored afterwards.
            m_currentPid = static_cast<uint16_t>(pid);
            c->BuildFrame();
            m_currentPid = current;
            m_tableRanges.swap(tables);
        }
        c->Update(mediaType, encodeType);
        return FS_OK;
    }
    FS_LOG(FS_LOG_DEBUG, kSource, "New CTsChnStream, Program %d, PID %d, Stream %d, FrameType %d", program, pid,
           streamIndex, mediaType);
    CTsPidTable::Entry* entry = m_pids.At(pid);
    if (!entry) return FS_ERR_NO_MEMORY;
    CTsChnStream* c = new (std::nothrow) CTsChnStream(program, pid, streamIndex);
    if (!c) return FS_ERR_NO_MEMORY;
    c->SetStreamInfo(mediaType, encodeType, this);
    // Inserting into the map can throw. The entry gets its pointer only after the insertion
    // succeeded, so deleting the channel in the handler leaves no dangling pointer behind.
    try {
        m_channels[pid] = c;
        entry->channel = c;
    } catch (...) {
        delete c;
        return FS_ERR_NO_MEMORY;
    }
    return FS_OK;
}

int CTSStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    ScanPackets(data, sink);
    return SetIndexInLogicData();
}

// Leaves m_nextPos at the first byte not consumed, so the next call resumes there. It does not
// trim the buffer itself; ParseData and FlushData do that afterwards, once frames no longer need
// these positions.
void CTSStream::ScanPackets(CLogicData* data, IFrameCallBack* sink)
{
    m_sink = sink;
    m_data = data;
    BeginParse();
    const int n = data->Size();
    int pos = static_cast<int>(m_nextPos);
    // The comparison is strict because the byte after the packet is read too. With 376 bytes only
    // the packet at 0 is taken; the one at 188 waits until byte 376 arrives.
    while (pos + kPacketSize < n) {
        if (data->GetByte(pos) != 0x47) {
            ++pos;
            continue;
        }
        const uint8_t* pk = data->GetData(pos, kPacketSize + 1);
        if (!pk) break;
        const int pid = ((pk[1] & 0x1F) << 8) | pk[2];
        const int counter = pk[3] & 0x0F;
        // The next sync byte is missing. First look for a nearby offset where two sync bytes lie
        // 188 apart and resume there; failing that, the packet is accepted only if its continuity
        // counter follows the last one seen on its PID.
        if (pk[kPacketSize] != 0x47) {
            int shift = 0;
            for (int i = 1; i < kPacketSize; ++i) {
                if (pos + i + kPacketSize >= n) break;
                if (data->GetByte(pos + i) == 0x47 && data->GetByte(pos + i + kPacketSize) == 0x47) {
                    shift = i;
                    break;
                }
            }
            if (shift) {
                FS_LOG(FS_LOG_WARN, kSource, "Ts Packet is not full %d ", shift);
                pos += shift;
                continue;
            }
            const CTsPidTable::Entry* known = m_pids.Find(pid);
            if (!known || known->continuity < 0) {
                FS_LOG(FS_LOG_WARN, kSource, "Ts Packet Unknown PID:%d", pid);
                ++pos;
                continue;
            }
            // The counter has four bits and wraps: after 15 the expected value is (15 + 1) & 0x0F
            // = 0. This check applies only when the following sync byte is missing; otherwise the
            // counter is just stored.
            if (counter != ((known->continuity + 1) & 0x0F)) {
                FS_LOG(FS_LOG_WARN, kSource, "Ts Packet Not continue");
                ++pos;
                continue;
            }
        }
        CTsPidTable::Entry* entry = m_pids.At(pid);
        if (!entry) break;  // out of memory: the packet stays for the next call
        entry->continuity = static_cast<int8_t>(counter);
        // m_lastEnd stops just before the current packet, because a frame completed by this
        // packet's arrival ends with the bytes ahead of it. With packets at 0, 188 and 376, a
        // frame finished at 376 spans 0 to 375.
        if (m_firstPacket == -1) m_firstPacket = pos;
        else m_lastEnd = pos - 1;
        m_lastPacket = pos;
        FS_FRAME_RECORD r{};
        r.streamtype = 12;
        r.framedata = r.framebody = const_cast<uint8_t*>(pk);
        r.framedatalen = r.framebodylen = kPacketSize;
        data->SetFramePos(pos, pos);
        m_packetPos = data->Base() + pos;
        DeliverFrame(&r, nullptr);
        pos += kPacketSize;
    }
    m_nextPos = pos;
    EndParse();
}

// Chooses the first byte that must survive into the next call, trims the buffer there and shifts
// every stored position by the same amount.
int CTSStream::SetIndexInLogicData()
{
    const int n = m_data->Size();
    const int64_t next = m_nextPos;
    if (next > n) {
        FS_LOG(FS_LOG_ERROR, kSource, "NextParsePos is more than LogicData's Length.");
        m_firstPacket = m_lastPacket = m_lastEnd = -1;
        m_lastOfChannel.clear();
        m_nextPos = 0;
        return n > 0 ? m_data->SaveRemain(n - 1) : FS_OK;
    }
    int keep = static_cast<int>(next);
    // Bytes from the first undelivered packet are kept so that the coming frame can expose them as
    // raw data. Beyond 0x500000 bytes that span is given up, parsing goes on from m_nextPos, and
    // the next packet opens a new span.
    if (m_firstPacket >= 0 && n - m_firstPacket <= kMaxKeep) {
        keep = m_firstPacket;
    } else if (m_firstPacket >= 0) {
        FS_LOG(FS_LOG_ERROR, kSource, "LogicData Length is more than 5M.");
        m_firstPacket = -1;
        m_lastEnd = -1;
    }
    if (keep >= n) {
        // Nothing to keep.
        m_firstPacket = m_lastPacket = m_lastEnd = -1;
        m_lastOfChannel.clear();
        m_nextPos = 0;
        return FS_OK;
    }
    const int rc = m_data->SaveRemain(keep);
    // All positions are relative to the buffer start, so each moves down by keep; those falling
    // before it become -1, meaning none. Example: keep 376 turns a next position of 940 into 564.
    if (m_firstPacket >= 0) m_firstPacket -= keep;
    if (m_lastPacket >= 0) m_lastPacket -= keep;
    if (m_lastPacket < 0) m_lastPacket = -1;
    if (m_lastEnd >= 0) m_lastEnd -= keep;
    if (m_lastEnd < 0) m_lastEnd = -1;
    for (auto& l : m_lastOfChannel) l.second = l.second >= keep ? l.second - keep : -1;
    m_nextPos = next - keep;
    return rc;
}

void CTSStream::DeliverFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (r->valid == FS_VALID_OK) Dispatch(r->framedata);
}

// Returns false while more packets are needed or when the packet has no usable payload. Partial
// bytes are held per PID, so sections on different PIDs can interleave.
bool CTSStream::CollectSection(int pid, const uint8_t* pk, std::vector<uint8_t>& out)
{
    // Bit 0 of the adaptation field control says that payload is present, and value 3 means an
    // adaptation field precedes it. Its length byte plus that many bytes are skipped: length 7
    // moves the payload start from 4 to 12.
    const int afc = (pk[3] >> 4) & 3;
    if (!(afc & 1)) return false;
    int p = 4;
    if (afc == 3) p += 1 + pk[4];
    if (p >= kPacketSize) return false;
    Section& s = m_sections[pid];
    const bool unitStart = (pk[1] & 0x40) != 0;
    if (unitStart) {
        // On a unit start the first payload byte is a pointer giving the distance to the section,
        // so pointer 0 skips just that one byte. Continuation packets carry no pointer.
        p += 1 + pk[p];
        if (p >= kPacketSize) return false;
        s.bytes.clear();
        s.collecting = true;
    } else if (!s.collecting) {
        return false;
    }
    s.bytes.insert(s.bytes.end(), pk + p, pk + kPacketSize);
    if (s.bytes.size() < 3) return false;
    const int sectionLength = ((s.bytes[1] & 0x0F) << 8) | s.bytes[2];
    const size_t total = 3 + static_cast<size_t>(sectionLength);
    // An oversized length ends collection at once rather than buffering up to it. Just the three
    // head bytes are handed out, enough for the parsers to return an error.
    if (total > static_cast<size_t>(kMaxSection) + 3) {
        s.collecting = false;
        out.assign(s.bytes.begin(), s.bytes.begin() + 3);
        return true;  // the parser refuses it
    }
    if (s.bytes.size() < total) return false;
    // Cuts off what follows the section in the last packet. A section length of 13 gives 16 bytes
    // in total; collection then rests until the next unit start.
    out.assign(s.bytes.begin(), s.bytes.begin() + static_cast<long>(total));
    s.collecting = false;
    return true;
}

// Table ranges come first and the returned count marks where the channel's own begin. They are
// moved out, so each is reported once, while the channel's list is only copied.
size_t CTSStream::TakeFrameRanges(std::vector<CTsChnStream::PacketRange>& out)
{
    out.clear();
    out.swap(m_tableRanges);
    const size_t tables = out.size();
    auto it = m_channels.find(m_currentPid);
    if (it != m_channels.end()) {
        const auto& own = it->second->GetFrameList();
        out.insert(out.end(), own.begin(), own.end());
    }
    return tables;
}

void CTSStream::Dispatch(const uint8_t* pk)
{
    const int pid = ((pk[1] & 0x1F) << 8) | pk[2];
    m_currentPid = static_cast<uint16_t>(pid);
    // Ranges are inclusive absolute positions, and -1 for both ends tells the channel that none
    // are recorded. A packet at 376 covers 376 to 563, and an adjoining table packet extends the
    // previous range instead of adding one.
    const int64_t first = m_recordRanges ? m_packetPos : -1;
    const int64_t last = first >= 0 ? first + kPacketSize - 1 : -1;
    if (first >= 0 && (pid == 0 || m_patMap.count(pid))) {
        if (!m_tableRanges.empty() && m_tableRanges.back().last + 1 == first) {
            m_tableRanges.back().last = last;
        } else {
            // Tables repeat; without frames between them only the latest are worth keeping.
            if (m_tableRanges.size() >= 64) m_tableRanges.erase(m_tableRanges.begin());
            m_tableRanges.push_back({first, last});
        }
    }
    if (pid == 0) {
        std::vector<uint8_t> section;
        if (CollectSection(pid, pk, section)) ParsePAT(section.data(), static_cast<int>(section.size()));
        return;
    }
    const CTsPidTable::Entry* entry = m_pids.Find(pid);
    // The PMT test precedes the channel lookup, so a PID named by the PAT is treated as a table
    // even if a channel exists for it. Packets with neither a table role nor a channel end here
    // unused.
    if (entry && entry->isPmt) {
        std::vector<uint8_t> section;
        if (CollectSection(pid, pk, section)) ParsePMT(pid, section.data(), static_cast<int>(section.size()));
        return;
    }
    if (CTsChnStream* c = entry ? entry->channel : nullptr) {
        m_lastOfChannel[pid] = m_lastPacket;
        c->InputTsPacket(pid, pk, kPacketSize, m_dateTime, first, last);
    }
}

int CTSStream::ParsePAT(const uint8_t* s, int length)
{
    if (length < 3) return FS_ERR_PARAM;
    const int sectionLength = ((s[1] & 0x0F) << 8) | s[2];
    if (sectionLength > kMaxSection || sectionLength + 3 > length) return FS_ERR_INDEX_RANGE;
    // The section length counts five header bytes, the four-byte entries and a four-byte CRC,
    // hence the 9. Length 13 gives one entry; a length below 9 gives zero or a negative count, and
    // the loop does not run.
    const int entries = (sectionLength - 9) / 4;
    for (int k = 0; k < entries; ++k) {
        const uint8_t* e = s + 8 + 4 * k;
        const int program = (e[0] << 8) | e[1];
        const int pid = ((e[2] & 0x1F) << 8) | e[3];
        CTsPidTable::Entry* entry = m_pids.At(pid);
        if (!entry) return FS_ERR_NO_MEMORY;
        m_patMap[pid] = program;
        entry->isPmt = true;
    }
    m_patSeen = true;
    return FS_OK;
}

// Creates or updates a channel for each supported stream in the table, then records the program's
// counts. If AddStream fails, it returns early and the program's earlier entry stays unchanged.
int CTSStream::ParsePMT(int pmtPid, const uint8_t* s, int length)
{
    if (!m_patSeen) return FS_ERR_BAD_FORMAT;
    if (length < 12 || s[0] != 2) return FS_ERR_BAD_FORMAT;
    const int sectionLength = ((s[1] & 0x0F) << 8) | s[2];
    if (sectionLength > kMaxSection || sectionLength + 3 > length) return FS_ERR_INDEX_RANGE;
    const int program = m_patMap[pmtPid];
    const int infoLength = ((s[10] & 0x0F) << 8) | s[11];
    // With section length 18, end is 17: a single five-byte stream entry starting at 12 just fits
    // when there is no program info.
    const int end = 3 + sectionLength - 4;  // CRC_32 excluded
    if (12 + infoLength > end) return FS_ERR_BAD_FORMAT;
    // A leading descriptor with tag 0xFF and length 6 supplies the date and time passed along with
    // later packets. The year byte counts from 2000, so 24 becomes 2024. Eight bytes are required:
    // two of head and six of data.
    if (infoLength >= 8 && s[12] == 0xFF && s[13] == 6) {
        const uint8_t* d = s + 14;
        m_dateTime.year = d[0] + 2000;
        m_dateTime.month = d[1];
        m_dateTime.day = d[2];
        m_dateTime.hour = d[3];
        m_dateTime.minute = d[4];
        m_dateTime.second = d[5];
        m_dateTime.millisecond = 0;
    }
    int p = 12 + infoLength;
    int video = 0, audio = 0;
    while (p + 5 <= end) {
        const int st = s[p];
        const int pid = ((s[p + 1] & 0x1F) << 8) | s[p + 2];
        const int esInfo = ((s[p + 3] & 0x0F) << 8) | s[p + 4];
        int media = 0, encode = 0;
        if (GetEncodeType(st, &media, &encode) == FS_OK) {
            // Video and audio streams are numbered separately from 0 in table order, and the same
            // counters end up as the program's totals. Unsupported types take no number.
            const int rc = AddStream(program, pid, media, encode, media == 1 ? video++ : audio++);
            if (rc != FS_OK) return rc;
        }
        p += 5 + esInfo;
    }
    try {
        ProgramInfo& info = m_programMap[program];
        info.pmtPid = static_cast<uint16_t>(pmtPid);
        info.program = static_cast<uint16_t>(program);
        info.videoCount = video;
        info.audioCount = audio;
    } catch (...) {
        return FS_ERR_NO_MEMORY;
    }
    return FS_OK;
}

// Channels call this when a frame is complete. It fills in what a single channel does not know,
// then forwards the frame; the sink's return value goes back to the channel.
int CTSStream::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!m_data) return FS_ERR_PARAM;
    if (!m_sink) {
        FS_LOG(FS_LOG_WARN, kSource, "frameCallBack is empty");
        return FS_ERR_INVALID_HANDLE;
    }
    r->programcount = static_cast<uint16_t>(m_patMap.size());
    auto it = m_programMap.find(r->programnumber);
    // A program without a recorded PMT gets zero counts instead of failing the frame.
    const ProgramInfo info = it != m_programMap.end() ? it->second : ProgramInfo{};
    if (r->frametype == FS_FRAME_VIDEO) {
        r->matotalchannels = static_cast<uint8_t>(info.videoCount);
        // The rate the stream declares (its parameter sets, or its decoding times) holds while
        // the estimate agrees with it within a frame: the estimate's first window counts one
        // frame too many. A clearly different estimate corrects a default rate.
        const int32_t estimate = static_cast<int32_t>(m_rate.Update(r) + 0.5f);
        const int32_t gap = estimate > r->rate ? estimate - r->rate : r->rate - estimate;
        // A declared 25 with an estimate of 26 stays 25, while an estimate of 30 replaces it.
        // Without a positive declared rate or estimate, the next line falls back to 25.
        if (estimate > 0 && (r->rate <= 0 || gap > 1)) r->rate = estimate;
        if (r->rate <= 0) r->rate = 25;
    } else if (r->frametype == FS_FRAME_AUDIO) {
        r->matotalchannels = static_cast<uint8_t>(info.audioCount);
    }
    // A file's frames are used during the call only (read-back reads them again): the
    // channel's payload serves as it is; a stream's frames live until the next call.
    if (!m_recordRanges) {
        uint8_t* copy = m_copies.AddCopy(r->framebody, r->framebodylen);
        if (!copy) return FS_ERR_NO_MEMORY;
        r->framebody = r->framedata = copy;
    }
    // The raw span is contiguous, so it also holds packets of other PIDs that lie between. When a
    // second frame comes out of the same packet, m_lastEnd is already before m_firstPacket and
    // framedata stays as set above.
    if (m_firstPacket >= 0 && m_lastEnd >= 0 && m_lastEnd < m_data->Size() && m_lastEnd >= m_firstPacket) {
        const int length = m_lastEnd - m_firstPacket + 1;
        uint8_t* raw = m_data->GetData(m_firstPacket, length);
        if (raw) {
            r->framedata = raw;
            r->framedatalen = length;
        }
        // The next frame's data starts behind this one's.
        m_firstPacket = m_lastEnd + 1;
    } else if (m_flushing) {
        // Its packets went out with the frames delivered before it.
        r->framedatalen = 0;
    }
    return m_sink->OnFrame(r, nullptr);
}

// Ends the input: scans what is left, forces out each channel's pending frame and resets the
// positions. The channels and tables themselves stay, as only ResetTables drops those.
int CTSStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    // The scan takes a packet only if a byte follows it, so this block supplies the sync byte that
    // lets the final real packet through. On aligned input the block itself fails the strict bound
    // and is not parsed.
    static uint8_t kBlock[kPacketSize] = {0x47};
    data->SetInputData(kBlock, kPacketSize);
    // The channels' last frames are built before the remainder step, while the positions
    // still point into the bytes the stream holds.
    ScanPackets(data, sink);
    // The channels' last frames take the packets not yet handed out, each up to its own last
    // packet, in the order those packets came; the last of them takes the rest of the input.
    std::vector<std::pair<int, int>> order;  // (last packet, PID)
    for (auto& c : m_channels) {
        if (!c.second->HasPendingFrame()) continue;
        auto it = m_lastOfChannel.find(c.first);
        order.emplace_back(it != m_lastOfChannel.end() ? it->second : -1, c.first);
    }
    // Each frame's raw span starts where the previous one ended, so channels must go out in order
    // of their last packets. Channels without a known position carry -1 and sort first.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m_flushing = true;
    for (size_t k = 0; k < order.size(); ++k) {
        const bool lastOne = k + 1 == order.size();
        // With last packets at 188 and 376 and the final packet at 564, the first frame's span
        // ends at 375 and the second's at 751.
        const int ownLast = lastOne ? m_lastPacket : order[k].first;
        m_lastEnd = ownLast >= 0 ? ownLast + kPacketSize - 1 : -1;
        m_currentPid = static_cast<uint16_t>(order[k].second);
        m_channels[order[k].second]->BuildFrame();
    }
    m_flushing = false;
    // Nothing is kept: the appended block is not input, and what was not handed out belongs
    // to no frame.
    m_firstPacket = -1;
    m_lastEnd = -1;
    // With no first packet and the next position at the end, SetIndexInLogicData takes its
    // nothing-to-keep path, so the following call starts again at position 0.
    m_nextPos = data->Size();
    SetIndexInLogicData();
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
