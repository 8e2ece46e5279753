// Muxes H.264 or MPEG-4 video and AAC or MPEG audio into Matroska, delivering bytes together with
// their file position so that earlier fields can be rewritten. The order is Prepare, WriteHeader,
// InputData for the frames, then WriteTailer, and all four hold the mutex. The header reserves
// 1000 bytes for SeekHead, Info and Tracks. The first video key frame fixes the video track and
// opens the first cluster; audio joins whichever cluster is open. Block times come from frame
// counts, and cue points and cluster totals gather in members until the tailer writes the index
// and patches the sizes.
#define FW_SOURCE_NAME "Src/mkvpacket/Mkvpacket"
#include "mkvpacket/MkvPacket.h"

#include <cstring>
#include <new>

#include "tool/CodecConfig.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// PickCapacity is given the lengths of these four tables as plain 2 and 3, so adding an entry
// means changing the count in the call too.
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{4, {}}, {1, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{26, {}}, {31, {}}, {33, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}, {40, {}}};

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr int64_t kMatroskaEpoch = 978307200;
// The 12 bytes of ID and 8-byte size, six 4-byte integer elements and the 11-byte document type:
// 12 + 24 + 11 = 47.
constexpr uint32_t kEbmlHeaderSize = 47;
// Every size of an audio TrackEntry: "A_AAC" and a 2-byte configuration, the largest
// (the MPEG audio codec IDs are longer by four bytes and have no configuration).
constexpr uint32_t kAudioEntrySize = 60;

// A frame of these sub types can start the video track, gets the key flag on its block and
// receives a cue point.
bool isKey(uint32_t sub) { return sub == 0 || sub == 18 || sub == 20; }
bool isAvc(uint32_t e) { return e == FW_ENCODE_H264_2 || e == FW_ENCODE_H264; }
// The two H.264 codes count as one codec, so a stream may switch between them without being
// refused.
bool sameVideoCodec(uint32_t a, uint32_t b) { return a == b || (isAvc(a) && isAvc(b)); }

bool isStartCode(const uint8_t* p, size_t i, size_t n) {
    return i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1;
}

// First start code 00 00 01 xx at or after `from` with xx one of `codes`: its position, or n.
size_t findCode(const uint8_t* p, size_t from, size_t n, std::initializer_list<uint8_t> codes) {
    // Stopping four bytes before the end keeps the code byte at i + 3 readable.
    for (size_t i = from; i + 4 <= n; ++i) {
        if (!isStartCode(p, i, n)) continue;
        for (uint8_t c : codes)
            if (p[i + 3] == c) return i;
    }
    return n;
}
}  // namespace

CMkvPacket::CMkvPacket(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param) {
    // A failed allocation shows up later: WriteHeader refuses to start without the buffer.
    m_buffer = static_cast<uint8_t*>(alloc(static_cast<int32_t>(kBufferSize)));
}

CMkvPacket::~CMkvPacket() {
    if (m_buffer) free(m_buffer, static_cast<int32_t>(kBufferSize));
}

bool CMkvPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f) return false;
    if (f->frame_type == FW_FRAME_VIDEO) return f->encode_type == FW_ENCODE_H264_2 || f->encode_type == FW_ENCODE_H264 || f->encode_type == FW_ENCODE_MPEG4;
    if (f->frame_type == FW_FRAME_AUDIO) return f->encode_type == FW_ENCODE_AAC || is_mpeg_audio(f->encode_type);
    return false;
}

int32_t CMkvPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoC, 2, kAudioC, 3, list, count, FW_SOURCE_NAME);
}

int32_t CMkvPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoCPP, 2, kAudioCPP, 3, list, count, FW_SOURCE_NAME);
}

int32_t CMkvPacket::Prepare() {
    CFWAutoMutexLock lock(&m_mutex);
    // m_clusters marks the whole set as ready, so a second call changes nothing.
    if (m_clusters) return FW_OK;
    m_clusters.reset(new (std::nothrow) CClusters());
    m_seekHead.reset(new (std::nothrow) CMetaseekBox());
    m_info.reset(new (std::nothrow) CSegInfo());
    m_videoTrack.reset(new (std::nothrow) CTracks());
    m_audioTrack.reset(new (std::nothrow) CTracks());
    m_tracks.reset(new (std::nothrow) CTracks());
    if (!m_clusters || !m_seekHead || !m_info || !m_videoTrack || !m_audioTrack || !m_tracks) {
        // Clearing the marker makes WriteHeader refuse and lets a later Prepare try again.
        m_clusters.reset();
        return FW_ERR_MEMORY;
    }
    return FW_OK;
}

int32_t CMkvPacket::WriteHeader(const FW_HEADER_INFO*, int32_t) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!m_buffer || !m_clusters) return FW_ERR_ARGUMENT;
    if (m_headerWritten) return FW_ERR_ARGUMENT;
    uint8_t* d = m_buffer;
    uint32_t n = CBasicatom::PutId(d, 0x1A45DFA3);
    // The size field counts what follows it, so the 12 bytes of ID and size are taken off: 47 - 12
    // = 35.
    n += CBasicatom::PutSize8(d + n, kEbmlHeaderSize - 12);
    n += CBasicatom::PutUint(d + n, 0x4286, 1, 1);
    n += CBasicatom::PutUint(d + n, 0x42F7, 1, 1);
    n += CBasicatom::PutUint(d + n, 0x42F2, 4, 1);
    n += CBasicatom::PutUint(d + n, 0x42F3, 8, 1);
    n += CBasicatom::PutBytes(d + n, 0x4282, "matroska", 8);
    n += CBasicatom::PutUint(d + n, 0x4287, 4, 1);
    n += CBasicatom::PutUint(d + n, 0x4285, 2, 1);
    m_position += Deliver(d, n, m_position);

    n = CBasicatom::PutId(d, 0x18538067);
    // The segment's size is unknown until the end. Eight zero bytes hold its place and WriteTailer
    // patches them here.
    m_segmentSizePos = m_position + n;
    std::memset(d + n, 0, 8);
    n += 8;
    m_position += Deliver(d, n, m_position);
    // Positions in the SeekHead and the cues count from this point, not from the start of the
    // file.
    m_segmentStart = m_position;

    // The zero positions are placeholders. The region is 500 bytes whatever the values, so the
    // tailer can overwrite it without moving anything.
    m_seekHead->SetPositions(0, 0, 0);
    n = m_seekHead->WriteElement(d);
    m_position += Deliver(d, n, m_position);

    m_infoPos = m_position;
    // The date counts nanoseconds from 2001, so the seconds are shifted to that epoch before they
    // are scaled.
    m_info->SetDate((fwTimeNow() - kMatroskaEpoch) * 1000000000);
    n = m_info->WriteElement(d);
    m_position += Deliver(d, n, m_position);

    // Tracks stay empty behind a Void until the tailer writes their entries.
    m_tracksPos = m_position;
    n = m_tracks->WriteId(d);
    // Tracks gets size 0, so a reader finds an empty element followed by a Void of kEntryRoom
    // bytes.
    n += CBasicatom::PutSize8(d + n, 0);
    d[n++] = 0xEC;
    n += CBasicatom::PutSize8(d + n, kEntryRoom);
    std::memset(d + n, 0, kEntryRoom);
    n += kEntryRoom;
    Deliver(d, n, m_position);
    // The first cluster is placed by the fixed layout, two regions of 500 bytes behind the segment
    // start, and not by adding up the pieces. The Info and Tracks pieces must therefore fill the
    // second region exactly.
    m_firstClusterPos = m_segmentStart + 2 * CMetaseekBox::kRegionSize;
    m_position = m_firstClusterPos;
    m_headerWritten = true;
    return m_writeFailed ? FW_ERR_ARGUMENT : FW_OK;
}

int32_t CMkvPacket::InputData(FW_FRAME_INFO* f, void*) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!f || !f->frame_pointer || f->frame_size == 0) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    if (!m_headerWritten) {
        FW_LOG(2, "A frame before the header, not written.\n");
        return FW_ERR_ARGUMENT;
    }
    // Media after a lost piece would sit where the file's sizes and indexes do not say.
    if (m_writeFailed) return FW_ERR_ARGUMENT;
    int32_t rc;
    switch (f->frame_type) {
    case FW_FRAME_VIDEO: rc = WriteVideo(f); break;
    case FW_FRAME_AUDIO: rc = WriteAudio(f); break;
    default: return FW_ERR_ARGUMENT;
    }
    // The write functions return FW_OK even if a piece was lost during delivery, so the flag is
    // checked once more here.
    return rc == FW_OK && m_writeFailed ? FW_ERR_ARGUMENT : rc;
}

void CMkvPacket::KeepParameterSet(const uint8_t* nal, uint32_t length) {
    if (length == 0 || length > kParamSetMax) return;
    // The low five bits of the first byte are the NAL type: 7 is a sequence parameter set, 8 a
    // picture parameter set.
    uint32_t type = nal[0] & 0x1F;
    if (type != 7 && type != 8) return;
    // Bytes 1 to 3 are read below as profile, compatibility and level.
    if (type == 7 && length < 4) return;
    // A new set is taken only while the track entries still fit their region.
    uint32_t sps = type == 7 ? length : m_spsLength;
    uint32_t pps = type == 8 ? length : m_ppsLength;
    // The 11 is the fixed part of the record AvcConfig builds, and 64 is set aside for the rest of
    // the entry. Sets of 30 and 10 bytes give 64 + 1 + 51 = 116.
    uint32_t entry = 64 + CBasicatom::SizeLength(11 + sps + pps) + 11 + sps + pps;
    if (entry + kAudioEntrySize > kEntryRoom) {
        FW_LOG(3, "Parameter set of %u bytes left out, the track entry would not fit.\n", length);
        return;
    }
    if (type == 7) {
        std::memcpy(m_sps, nal, length);
        m_spsLength = length;
    } else {
        std::memcpy(m_pps, nal, length);
        m_ppsLength = length;
    }
    // The three bytes are copied once, when both sets are first present. From then on AvcConfig
    // has something to write.
    if (!m_configFixed && m_spsLength && m_ppsLength) {
        m_configFixed = true;
        m_profile = m_sps[1];
        m_compatibility = m_sps[2];
        m_level = m_sps[3];
    }
}

bool CMkvPacket::ConvertAvc(const FW_FRAME_INFO* f) {
    // A 3-byte start code turns into a 4-byte length, so the data can grow by one byte in three. A
    // frame of 3000 bytes gets room for 4008.
    uint64_t cap = static_cast<uint64_t>(f->frame_size) + f->frame_size / 3 + 8;
    // The converter takes its sizes as int.
    if (cap > 0x7FFFFFFF) return false;
    while (m_frame.capacity < cap)
        if (m_frame.Grow() != 0) return false;
    int n = AvcAnnexBToMp4(f->frame_pointer, static_cast<int>(f->frame_size), m_frame.data,
                           static_cast<int>(cap));
    if (n <= 0) return false;
    m_frame.size = static_cast<uint32_t>(n);
    // The converted frame is a chain of 4-byte lengths and NAL units. Walking it picks up
    // parameter sets, which also stay in the block.
    for (uint32_t pos = 0; pos + 4 <= m_frame.size;) {
        uint32_t len = rd_be32(m_frame.data + pos);
        KeepParameterSet(m_frame.data + pos + 4, len);
        pos += 4 + len;
    }
    return true;
}

uint32_t CMkvPacket::AvcConfig(uint8_t* out) const {
    // Without both sets there is no record, and the track entry gets a private length of 0.
    if (!m_configFixed) return 0;
    uint32_t n = 0;
    out[n++] = 1;
    out[n++] = m_profile;
    out[n++] = m_compatibility;
    out[n++] = m_level;
    // The low two bits hold the length size minus one: 3 means the 4-byte lengths that ConvertAvc
    // produces.
    out[n++] = 0xFF;
    // The low five bits count the sequence parameter sets, here one.
    out[n++] = 0xE1;
    n += put_be16(out + n, m_spsLength);
    std::memcpy(out + n, m_sps, m_spsLength);
    n += m_spsLength;
    out[n++] = 1;
    n += put_be16(out + n, m_ppsLength);
    std::memcpy(out + n, m_pps, m_ppsLength);
    return n + m_ppsLength;
}

int32_t CMkvPacket::WriteBlock(MkvBlock& block, bool newCluster) {
    // The size is checked before any state changes, so a refused block leaves position, totals and
    // cluster untouched. A 100-byte frame needs 106 bytes, or 124 when it opens a cluster.
    uint64_t need = CClusters::BlockSize(block.length) + (newCluster ? CClusters::kHeaderSize : 0);
    if (need > kBufferSize) {
        FW_LOG(2, "Frame of %u bytes does not fit the output buffer.\n", block.length);
        return FW_ERR_ARGUMENT;
    }
    uint32_t n = 0;
    m_clusters->SetBlock(&block);
    if (newCluster) {
        m_clusterPos = m_position;
        // The size field follows the 4-byte cluster ID.
        m_clusterSizePos = m_position + 4;
        m_clusterTimecode = block.clusterTimecode;
        // WriteId resets the count of block bytes, so it has to run before the block is written
        // and added.
        n = m_clusters->WriteId(m_buffer);
        m_clusterTotals += CClusters::kHeaderSize;
        ++m_clusterCount;
    }
    n += m_clusters->WriteContent(m_buffer + n);
    m_clusters->AddWritten();
    // The block lives on the caller's stack, so the pointer must not outlast this call.
    m_clusters->SetBlock(nullptr);
    m_position += Deliver(m_buffer, n, m_position);
    m_clusterTotals += CClusters::BlockSize(block.length);
    uint8_t size[8];
    CBasicatom::PutSize8(size, m_clusters->GetSize());
    // The open cluster's size is patched after each block, so the field matches the blocks
    // delivered so far and nothing is left to close when the next cluster starts.
    Deliver(size, 8, m_clusterSizePos);
    return FW_OK;
}

int32_t CMkvPacket::WriteVideo(const FW_FRAME_INFO* f) {
    m_currentTrack = 1;
    if (m_videoSet && !sameVideoCodec(f->encode_type, m_videoEncode)) return FW_ERR_NOT_SUPPORTED;
    if (!m_videoSet && !isKey(f->frame_sub_type)) return FW_OK;  // waits for a key frame
    bool avc = isAvc(f->encode_type);
    // The caller's frame is never changed: H.264 is converted into our own buffer.
    if (avc && !ConvertAvc(f)) {
        FW_LOG(2, "H.264 frame without a start code, not written.\n");
        return FW_ERR_ARGUMENT;
    }
    const uint8_t* payload = avc ? m_frame.data : f->frame_pointer;
    uint32_t length = avc ? m_frame.size : f->frame_size;
    // The MPEG-4 configuration of the first key frame goes to the track, not the block.
    size_t cut = 0, cutLength = 0;

    if (!m_videoSet) {
        // The rate divides the frame counter below, so 0 has to be refused before the track is
        // fixed.
        if (f->frame_rate == 0) {
            FW_LOG(2, "Frame rate 0, the block times cannot be derived.\n");
            return FW_ERR_ARGUMENT;
        }
        std::vector<uint8_t> config;
        if (!avc) {
            const uint8_t* p = f->frame_pointer;
            // The configuration runs from the first B0 or B5 code to the next B3 or B6 code, or to
            // the end of the frame. With B0 at 0 and B6 at 40, bytes 0 to 39 go to the track and
            // the block starts at 40.
            size_t start = findCode(p, 0, f->frame_size, {0xB0, 0xB5});
            if (start < f->frame_size) {
                size_t end = findCode(p, start + 4, f->frame_size, {0xB3, 0xB6});
                config.assign(p + start, p + end);
                cut = start;
                cutLength = end - start;
            }
            if (64 + CBasicatom::SizeLength(config.size()) + config.size() + kAudioEntrySize > kEntryRoom) {
                FW_LOG(2, "MPEG-4 configuration of %zu bytes does not fit the track entry.\n", config.size());
                return FW_ERR_ARGUMENT;
            }
        }
        m_videoSet = true;
        m_videoEncode = f->encode_type;
        m_frameRate = f->frame_rate;
        m_mpeg4Config = std::move(config);
        m_videoInfo = MkvTrackInfo();
        m_videoInfo.number = 1;
        m_videoInfo.video = true;
        const char* id = avc ? "V_MPEG4/ISO/AVC" : "V_MPEG4/ISO/ASP";
        std::memcpy(m_videoInfo.codecId, id, 16);
        // The ID is 15 characters long, so the 16 bytes include the terminating zero.
        m_videoInfo.codecIdLength = 16;
        m_videoInfo.frameRate = f->frame_rate;
        m_videoInfo.width = f->width;
        m_videoInfo.height = f->height;
    }

    uint64_t rate = m_frameRate;
    // A cluster spans m_frameRate written frames, one second at the nominal rate, wherever the key
    // frames fall. At 25 frames a second, frame 30 lies in cluster 1 at 1000 ms with a relative
    // time of 5 * 1000 / 25 = 200 ms.
    bool newCluster = m_videoFrames % rate == 0;
    uint64_t clusterIndex = m_videoFrames / rate;
    if (newCluster && m_clusterCount >= kMaxClusters) {
        FW_LOG(2, "Cluster table full, frame not written.\n");
        return FW_ERR_ARGUMENT;
    }
    bool key = isKey(f->frame_sub_type);
    if (key && m_cues.size() >= kMaxCues) {
        FW_LOG(2, "Cue table full, frame not written.\n");
        return FW_ERR_ARGUMENT;
    }
    uint32_t sub = f->frame_sub_type;
    // Other sub types are skipped without an error and do not advance the frame counter, so they
    // leave no gap in the block times.
    if (!(key || sub == 1 || sub == 2 || sub == 19)) return FW_OK;

    MkvBlock block;
    block.track = 1;
    block.clusterTimecode = static_cast<uint32_t>(clusterIndex * 1000);
    int64_t relative = static_cast<int64_t>((m_videoFrames - clusterIndex * rate) * 1000 / rate);
    // Blocks carry presentation times: a frame with a decoding time is placed by its
    // composition offset, counted from the first frame's so that the track starts at 0.
    if (f->dts_valid) {
        // Cutting the difference to a signed 32-bit number keeps the offset small when the
        // timestamp has wrapped past the decoding time.
        int64_t offset = static_cast<int32_t>(f->timestamp - f->dts);
        if (m_videoFrames == 0) m_videoDelay = offset;
        // With a cluster at 1000, a relative time of 200, an offset of 80 and a first offset of
        // 40, the frame is presented at 1240, and its timecode becomes 240.
        int64_t presented = static_cast<int64_t>(block.clusterTimecode) + relative + offset - m_videoDelay;
        if (presented < 0) presented = 0;
        int64_t r = presented - static_cast<int64_t>(block.clusterTimecode);
        // A timecode has 16 signed bits. If the presentation time does not fit, the time from the
        // frame count stays.
        if (r >= -32768 && r <= 32767) relative = r;
    }
    block.timecode = static_cast<int16_t>(relative);
    block.flags = key ? 0x80 : 0x00;
    // block.data may point into this vector, so it has to live until WriteBlock returns.
    std::vector<uint8_t> trimmed;
    if (cutLength) {
        trimmed.assign(payload, payload + cut);
        trimmed.insert(trimmed.end(), payload + cut + cutLength, payload + length);
        payload = trimmed.data();
        length = static_cast<uint32_t>(trimmed.size());
    }
    block.data = payload;
    block.length = length;

    // Taken before WriteBlock, which adds this block to the count. For a new cluster BlockBytes
    // still describes the previous one, so only the Timecode element counts.
    uint64_t cueRelative = newCluster ? CClusters::kTimecodeSize
                                      : CClusters::kTimecodeSize + m_clusters->BlockBytes();
    int32_t rc = WriteBlock(block, newCluster);
    if (rc != FW_OK) return rc;
    if (key) {
        int64_t signedTime = static_cast<int64_t>(block.clusterTimecode) + block.timecode;
        uint64_t time = signedTime > 0 ? static_cast<uint64_t>(signedTime) : 0;
        // The first audio frame starts at the time of the latest key frame.
        m_keyTime = time;
        m_cues.push_back({m_clusterPos, static_cast<uint32_t>(time), cueRelative});
    }
    // Counted only after a successful write, so a refused frame does not shift the times of later
    // ones.
    ++m_videoFrames;
    return FW_OK;
}

int32_t CMkvPacket::WriteAudio(const FW_FRAME_INFO* f) {
    m_currentTrack = 2;
    if (!m_videoSet) return FW_OK;  // audio waits for the video track
    if (m_audioSet && f->encode_type != m_audioEncode) return FW_ERR_NOT_SUPPORTED;
    if (is_mpeg_audio(f->encode_type)) return WriteMpegAudio(f);
    const uint8_t* p = f->frame_pointer;
    uint32_t n = f->frame_size;
    // The mask asks for the sync bits, layer 0 and the bit that says no checksum follows, which
    // makes the header exactly 7 bytes.
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF1) != 0xF1) {
        FW_LOG(2, "AAC frame without an ADTS header, not written.\n");
        return FW_ERR_ARGUMENT;
    }
    // The 13-bit length spans three bytes and includes the header. Bytes 3 to 5 of 80, 2E and FF
    // give 46 * 8 + 7 = 375.
    uint32_t adtsLength = ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    if (adtsLength < 7 || adtsLength > n) {
        FW_LOG(2, "ADTS length %u does not match the frame of %u bytes.\n", adtsLength, n);
        return FW_ERR_ARGUMENT;
    }
    uint32_t rate = m_audioSet ? m_sampleRate : f->sample_rate;
    if (rate == 0) {
        FW_LOG(2, "Sample rate 0, the block times cannot be derived.\n");
        return FW_ERR_ARGUMENT;
    }
    uint64_t count = m_audioFrames + 1;
    uint64_t base = count == 1 ? m_keyTime : m_audioBase;
    // An AAC frame holds 1024 samples. Multiplying the whole count before dividing keeps rounding
    // from adding up: at 44100 Hz the third frame is 2048000 / 44100 = 46 ms after the base.
    uint64_t time = base + (count - 1) * 1024000 / rate;
    // Audio never opens a cluster, so its time must be within 16 signed bits of the cluster the
    // video opened last.
    int64_t relative = static_cast<int64_t>(time) - static_cast<int64_t>(m_clusterTimecode);
    if (relative < -32768 || relative > 32767) {
        FW_LOG(2, "Audio time %llu ms is too far from its cluster at %u ms.\n",
               static_cast<unsigned long long>(time), m_clusterTimecode);
        return FW_ERR_ARGUMENT;
    }

    if (!m_audioSet) {
        m_audioSet = true;
        m_audioEncode = f->encode_type;
        m_sampleRate = f->sample_rate;
        uint32_t profile = p[2] >> 6;
        uint32_t rateIndex = (p[2] >> 2) & 0x0F;
        uint32_t channels = ((p[2] & 1u) << 2) | (p[3] >> 6);
        // Packs five bits of object type (profile plus one), four of rate index and four of
        // channels. Profile 1, rate index 4 and 2 channels give 12 10.
        m_aacConfig[0] = static_cast<uint8_t>(((profile + 1) << 3) | (rateIndex >> 1));
        m_aacConfig[1] = static_cast<uint8_t>(((rateIndex & 1) << 7) | (channels << 3));
        m_audioInfo = MkvTrackInfo();
        m_audioInfo.number = 2;
        m_audioInfo.video = false;
        std::memcpy(m_audioInfo.codecId, "A_AAC", 5);
        m_audioInfo.codecIdLength = 5;
        m_audioInfo.codecPrivate = m_aacConfig;
        m_audioInfo.codecPrivateLength = 2;
        m_audioInfo.samplingFrequency = f->sample_rate;
        m_audioInfo.channels = f->channels;
        m_audioInfo.bitDepth = f->bits_per_sample > 16 ? 16 : f->bits_per_sample;
    }

    MkvBlock block;
    block.track = 2;
    block.timecode = static_cast<int16_t>(relative);
    block.flags = 0x80;
    block.clusterTimecode = m_clusterTimecode;
    // The ADTS header is left out of the block, since the track's configuration carries its facts.
    block.data = p + 7;
    block.length = adtsLength - 7;
    int32_t rc = WriteBlock(block, false);
    if (rc != FW_OK) return rc;
    m_audioFrames = count;
    if (count == 1) m_audioBase = base;
    return FW_OK;
}

// MPEG audio: one block per frame (a record may hold several), timed by the frames'
// own rate and length; "A_MPEG/L3" or "A_MPEG/L2" as the first frame's layer says.
int32_t CMkvPacket::WriteMpegAudio(const FW_FRAME_INFO* f) {
    const uint8_t* data = f->frame_pointer;
    int32_t left = static_cast<int32_t>(f->frame_size);
    bool any = false;
    while (left > 0) {
        const uint8_t* frame = nullptr;
        int32_t frameLength = 0;
        // Returns how far to advance and, through the pointers, the frame found there. A piece
        // without a valid header is passed over.
        int32_t used = split_audio_frame(data, left, f->encode_type, &frame, &frameLength);
        MpegAudioHeader h{};
        if (frame && frameLength > 0 && mpeg_audio_header(frame, frameLength, &h)) {
            if (!m_audioSet) {
                m_audioSet = true;
                m_audioEncode = f->encode_type;
                m_sampleRate = static_cast<uint32_t>(h.sample_rate);
                m_frameSamples = static_cast<uint32_t>(h.samples_per_frame);
                m_audioInfo = MkvTrackInfo();
                m_audioInfo.number = 2;
                m_audioInfo.video = false;
                std::memcpy(m_audioInfo.codecId, h.layer == 3 ? "A_MPEG/L3" : h.layer == 2 ? "A_MPEG/L2" : "A_MPEG/L1", 9);
                m_audioInfo.codecIdLength = 9;
                m_audioInfo.samplingFrequency = h.sample_rate;
                m_audioInfo.channels = static_cast<uint32_t>(h.channels);
                m_audioInfo.bitDepth = 16;
            }
            uint64_t count = m_audioFrames + 1;
            uint64_t base = count == 1 ? m_keyTime : m_audioBase;
            // The first frame's sample count and rate time all later ones: 1152 samples at 48000
            // Hz put the third frame 48 ms after the base.
            uint64_t time = base + (count - 1) * m_frameSamples * 1000 / m_sampleRate;
            int64_t relative = static_cast<int64_t>(time) - static_cast<int64_t>(m_clusterTimecode);
            if (relative < -32768 || relative > 32767) {
                FW_LOG(2, "Audio time %llu ms is too far from its cluster at %u ms.\n",
                       static_cast<unsigned long long>(time), m_clusterTimecode);
                return FW_ERR_ARGUMENT;
            }
            MkvBlock block;
            block.track = 2;
            block.timecode = static_cast<int16_t>(relative);
            block.flags = 0x80;
            block.clusterTimecode = m_clusterTimecode;
            block.data = frame;
            block.length = static_cast<uint32_t>(frameLength);
            int32_t rc = WriteBlock(block, false);
            // Blocks written earlier from this record stay in the file and stay counted.
            if (rc != FW_OK) return rc;
            m_audioFrames = count;
            if (count == 1) m_audioBase = base;
            any = true;
        }
        // Without progress the loop would never end.
        if (used <= 0) break;
        data += used;
        left -= used;
    }
    if (!any) {
        FW_LOG(2, "MPEG audio frame without a valid header, not written.\n");
        return FW_ERR_ARGUMENT;
    }
    return FW_OK;
}

int32_t CMkvPacket::WriteTailer(int32_t, int32_t) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!m_videoTrack || !m_audioTrack || !m_tracks) return FW_ERR_ARGUMENT;
    if (!m_headerWritten || !m_buffer) return FW_ERR_ARGUMENT;
    if (m_writeFailed) {
        FW_LOG(2, "Output was lost earlier, the file cannot be finished.\n");
        return FW_ERR_ARGUMENT;
    }

    // Info, Tracks and the Void behind them: 500 bytes from the Info position.
    uint8_t config[16 + 2 * kParamSetMax];
    if (m_videoSet && isAvc(m_videoEncode)) {
        // The record is built in a local buffer that m_videoInfo then points to, so WriteContent
        // has to run within this call.
        m_videoInfo.codecPrivateLength = AvcConfig(config);
        m_videoInfo.codecPrivate = config;
    } else if (m_videoSet) {
        m_videoInfo.codecPrivate = m_mpeg4Config.data();
        m_videoInfo.codecPrivateLength = static_cast<uint32_t>(m_mpeg4Config.size());
    }
    uint8_t* d = m_buffer;
    // The entries are written first, behind 12 bytes kept for the Tracks ID and size, because
    // their total is known only afterwards.
    uint32_t n = 12;
    if (m_videoSet) {
        m_videoTrack->SetTrackInfo(&m_videoInfo);
        n += m_videoTrack->WriteContent(d + n);
    }
    if (m_audioSet) {
        m_audioTrack->SetTrackInfo(&m_audioInfo);
        n += m_audioTrack->WriteContent(d + n);
    }
    uint32_t entries = n - 12;
    m_tracks->WriteId(d);
    CBasicatom::PutSize8(d + 4, entries);
    // What the entries use is taken off the Void, so the piece is as long as the one WriteHeader
    // delivered and ends at the same place.
    uint32_t voidData = kEntryRoom - entries;
    d[n++] = 0xEC;
    n += CBasicatom::PutSize8(d + n, voidData);
    std::memset(d + n, 0, voidData);
    n += voidData;
    Deliver(d, n, m_tracksPos);

    // The cues follow the last cluster. m_clusterTotals counts the cluster headers and the blocks
    // together.
    uint64_t cuesPos = m_firstClusterPos + m_clusterTotals;
    m_seekHead->SetPositions(m_infoPos - m_segmentStart, m_tracksPos - m_segmentStart,
                             cuesPos - m_segmentStart);
    n = m_seekHead->WriteElement(d);
    Deliver(d, n, m_segmentStart);

    // Cues: positions take 4 bytes, 8 past 4 GiB; relative positions 2 bytes, or 4.
    uint64_t cuesBytes = 0;
    auto cueSize = [this](const CuePoint& c, uint32_t* track) {
        uint64_t rel = c.clusterPosition - m_segmentStart;
        *track = 3 + 2 + CBasicatom::UintLength(rel, 4) + 2 + CBasicatom::UintLength(c.relativePosition, 2);
        return 2 + 6 + 2 + *track;
    };
    // The Cues size stands before its entries, so a first pass adds them up. cueSize uses the same
    // widths as PutUintMin, which makes the sum match what the second pass writes.
    for (const CuePoint& c : m_cues) {
        uint32_t t;
        cuesBytes += cueSize(c, &t);
    }
    n = CBasicatom::PutId(d, 0x1C53BB6B);
    n += CBasicatom::PutSize8(d + n, cuesBytes);
    uint64_t at = cuesPos;
    for (const CuePoint& c : m_cues) {
        // A cue point takes 23 bytes with the smallest widths and at most 33, so 64 free bytes are
        // enough for the next one.
        if (n + 64 > kBufferSize) {
            at += Deliver(d, n, at);
            n = 0;
        }
        uint32_t track;
        uint32_t size = cueSize(c, &track);
        d[n++] = 0xBB;
        // The size leaves out the cue point's own ID and size byte. It is at most 31, so that size
        // does take one byte.
        n += CBasicatom::PutSize(d + n, size - 2);
        n += CBasicatom::PutUint(d + n, 0xB3, c.time, 4);
        d[n++] = 0xB7;
        n += CBasicatom::PutSize(d + n, track);
        n += CBasicatom::PutUint(d + n, 0xF7, 1, 1);
        n += CBasicatom::PutUintMin(d + n, 0xF1, c.clusterPosition - m_segmentStart, 4);
        n += CBasicatom::PutUintMin(d + n, 0xF0, c.relativePosition, 2);
    }
    at += Deliver(d, n, at);
    // The ID and size of Cues itself, needed for the segment's total.
    cuesBytes += 12;

    uint8_t size[8];
    // The segment holds the two 500-byte regions, the clusters and the cues. Two small cue points
    // and 5000 bytes of clusters give 58 + 5000 + 1000 = 6058.
    CBasicatom::PutSize8(size, cuesBytes + m_clusterTotals + 2 * CMetaseekBox::kRegionSize);
    Deliver(size, 8, m_segmentSizePos);
    return m_writeFailed ? FW_ERR_ARGUMENT : FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
