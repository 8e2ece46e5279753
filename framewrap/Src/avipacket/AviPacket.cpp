// Turns media frames into AVI chunks and decides when the file moves on to a new segment.
// WriteHeader opens the first segment and writes a provisional header list, InputData passes
// frames through WriteFrame to WriteChunk, and WriteTailer closes the last segment and rewrites
// the header list with final figures. Segments and header list send their bytes through Output,
// and m_writeFailed is checked afterwards, so a lost piece stops later frames. Streams that the
// header did not declare are declared by their first usable frame.
#define FW_SOURCE_NAME "Src/avipacket/AviPacket"
#include "avipacket/AviPacket.h"

#include <new>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{4, {}}, {1, {}}, {12, {}}, {3, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{14, {}}, {22, {}}, {26, {}}, {16, {}}, {10, {}}, {31, {}}, {33, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}, {3, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {31, {}}, {33, {}}, {30, {}}, {24, {}}, {38, {}}, {40, {}}};

bool isKey(uint32_t sub) { return sub == 0 || sub == 18 || sub == 20; }

// An ADTS header without CRC (7 bytes), MPEG-4 or MPEG-2.
bool isAdts(const uint8_t* p, uint32_t n) { return n >= 7 && p[0] == 0xFF && (p[1] & 0xF7) == 0xF1; }

// Packs the ADTS fields into the two-byte AudioSpecificConfig: 5 bits object type (profile + 1), 4
// bits rate index, 4 bits channels. Header bytes FF F1 50 80 hold profile 1, index 4 and 2
// channels, giving 12 10 in hex. It reads up to adts[3], so isAdts has to come first.
void aacConfig(const uint8_t* adts, uint8_t out[2]) {
    uint32_t profile = adts[2] >> 6;
    uint32_t rateIndex = (adts[2] >> 2) & 0x0F;
    uint32_t channels = ((adts[2] & 1u) << 2) | (adts[3] >> 6);
    out[0] = static_cast<uint8_t>(((profile + 1) << 3) | (rateIndex >> 1));
    out[1] = static_cast<uint8_t>(((rateIndex & 1) << 7) | (channels << 3));
}
}  // namespace

CAviPacket::CAviPacket(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param) {}

CAviPacket::~CAviPacket() = default;

bool CAviPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f) return false;
    if (f->frame_type == FW_FRAME_VIDEO) {
        switch (f->encode_type) {
        case FW_ENCODE_H264: case FW_ENCODE_H264_2: case FW_ENCODE_MPEG4: case FW_ENCODE_H265: case FW_ENCODE_MJPEG: return true;
        default: return false;
        }
    }
    if (f->frame_type == FW_FRAME_AUDIO) {
        switch (f->encode_type) {
        case FW_ENCODE_G711_ALAW: case FW_ENCODE_G711_ULAW: case FW_ENCODE_AAC: case FW_ENCODE_PCM: case FW_ENCODE_G711_ULAW_10:
        case FW_ENCODE_MPEG_AUDIO: case FW_ENCODE_MP3: return true;
        default: return false;
        }
    }
    return false;
}

int32_t CAviPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoC, 4, kAudioC, 7, list, count, FW_SOURCE_NAME);
}

int32_t CAviPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoCPP, 4, kAudioCPP, 7, list, count, FW_SOURCE_NAME);
}

// The callback's user pointer is this object, so it must stay at one address while the header list
// and the segments hold it.
uint64_t CAviPacket::Output(void* self, const uint8_t* data, uint32_t length, uint64_t position) {
    return static_cast<CAviPacket*>(self)->Deliver(data, length, position);
}

// Succeeds once. Video is declared before audio, so a file with both has video as stream 0; a
// stream missing from info, or a null info, leaves the declaration to the frames. m_headerWritten
// is set only after the segment exists, because InputData relies on m_first.
int32_t CAviPacket::WriteHeader(const FW_HEADER_INFO* info, int32_t) {
    if (m_headerWritten) return FW_ERR_ARGUMENT;
    m_hdrl.SetOutput(Output, this);
    if (info && info->has_video)
        m_hdrl.DeclareVideo(info->video_encode_type, info->width, info->height, info->frame_rate);
    if (info && info->has_audio)
        m_hdrl.DeclareAudio(info->audio_encode_type, info->sample_rate, info->bits_per_sample, info->channels,
                            nullptr, 0);
    m_first.reset(new (std::nothrow) CAviSegment(true, 0, Output, this));
    if (!m_first) return FW_ERR_MEMORY;
    m_first->Open();
    m_hdrl.Write();
    m_headerWritten = true;
    return m_writeFailed ? FW_ERR_ARGUMENT : FW_OK;
}

int32_t CAviPacket::InputData(FW_FRAME_INFO* f, void*) {
    if (!f) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    if (!f->frame_pointer || f->frame_size == 0) return FW_ERR_ARGUMENT;
    if (!m_headerWritten || m_finished) {
        FW_LOG(2, "A frame outside the header and the tailer, not written.\n");
        return FW_ERR_ARGUMENT;
    }
    if (m_full) {
        FW_LOG(2, "The file holds %u segments, no more fit its super index.\n", kMaxSegments);
        return FW_ERR_ARGUMENT;
    }
    // Media after a lost piece would sit where the file's sizes and indexes do not say.
    if (m_writeFailed) return FW_ERR_ARGUMENT;
    int32_t rc = WriteFrame(f);
    return rc == FW_OK && m_writeFailed ? FW_ERR_ARGUMENT : rc;
}

int32_t CAviPacket::WriteFrame(const FW_FRAME_INFO* f) {
    bool video = f->frame_type == FW_FRAME_VIDEO;
    const uint8_t* data = f->frame_pointer;
    uint32_t length = f->frame_size;
    if (video) {
        if (!m_hdrl.VideoDeclared()) {
            if (!isKey(f->frame_sub_type) && f->encode_type != FW_ENCODE_MJPEG) return FW_OK;  // waits for a key frame
            m_hdrl.DeclareVideo(f->encode_type, f->width, f->height, f->frame_rate);
        }
    } else {
        return WriteAudio(f);
    }
    // Every picture of Motion JPEG stands alone.
    bool key = isKey(f->frame_sub_type) || f->encode_type == FW_ENCODE_MJPEG;
    return WriteChunk(true, data, length, key);
}

// AAC and MPEG audio go one frame per chunk, as the stream headers time them: a frame
// record may hold several (a PES packet of a transport stream).
int32_t CAviPacket::WriteAudio(const FW_FRAME_INFO* f) {
    const uint8_t* data = f->frame_pointer;
    uint32_t length = f->frame_size;
    bool aac = f->encode_type == FW_ENCODE_AAC;
    bool mpeg = is_mpeg_audio(f->encode_type);
    if (mpeg) return WriteMpegAudio(f);
    if (aac && !isAdts(data, length)) {
        FW_LOG(2, "AAC frame without an ADTS header, not written.\n");
        return FW_ERR_ARGUMENT;
    }
    uint8_t config[2];
    if (aac) aacConfig(data, config);
    MpegAudioHeader h{};
    if (mpeg && !mpeg_audio_header(data, static_cast<int32_t>(length), &h)) {
        FW_LOG(2, "MPEG audio frame without a valid header, not written.\n");
        return FW_ERR_ARGUMENT;
    }
    // A stream declared by its first AAC frame gets the configuration at once; one declared by
    // WriteHeader gets it below from its first frame, and later frames leave it alone.
    if (!m_hdrl.AudioDeclared())
        m_hdrl.DeclareAudio(f->encode_type, f->sample_rate, f->bits_per_sample, f->channels, aac ? config : nullptr,
                            aac ? 2 : 0);
    else if (aac && m_hdrl.AudioEncodeType() == FW_ENCODE_AAC && m_hdrl.AudioExtraLength() == 0)
        m_hdrl.SetAudioExtra(config, 2);  // declared by the header, which has no configuration
    if (mpeg && m_hdrl.AudioFrameSamples() == 0)
        m_hdrl.SetMpegAudio(h.layer, static_cast<uint32_t>(h.samples_per_frame), static_cast<uint32_t>(h.sample_rate),
                            static_cast<uint32_t>(h.channels));
    if (!aac && !mpeg) return WriteChunk(false, data, length, true);

    int32_t left = static_cast<int32_t>(length);
    bool any = false;
    while (left > 0) {
        const uint8_t* frame = nullptr;
        int32_t frameLength = 0;
        int32_t used = split_audio_frame(data, left, f->encode_type, &frame, &frameLength);
        // The 7-byte ADTS header is dropped because the format block carries its configuration: a
        // 371-byte frame becomes a 364-byte chunk. A frame no longer than the header has nothing
        // to store.
        if (frame && frameLength > (aac ? 7 : 0)) {
            int32_t rc = aac ? WriteChunk(false, frame + 7, static_cast<uint32_t>(frameLength - 7), true)
                             : WriteChunk(false, frame, static_cast<uint32_t>(frameLength), true);
            if (rc != FW_OK) return rc;
            any = true;
        }
        // Without progress the loop would never end.
        if (used <= 0) break;
        data += used;
        left -= used;
    }
    // Leftover bytes after at least one whole frame are let go without an error.
    if (!any) {
        FW_LOG(2, "Audio frame of %u bytes holds no whole frame, not written.\n", f->frame_size);
        return FW_ERR_ARGUMENT;
    }
    return FW_OK;
}

// MPEG audio is framed anew from the bytes of the records: a frame is written once whole,
// and where the bytes behind it are at hand they must begin the next header, so that a
// sync word inside the audio data never starts a chunk.
int32_t CAviPacket::WriteMpegAudio(const FW_FRAME_INFO* f) {
    constexpr size_t kMaxCarry = 1 << 20;  // far above the largest frame (2881 bytes)
    // Only with nothing carried over must a record begin with a header; otherwise it may start in
    // the middle of a frame.
    if (m_mpegCarry.empty()) {
        MpegAudioHeader h{};
        if (!mpeg_audio_header(f->frame_pointer, static_cast<int32_t>(f->frame_size), &h)) {
            FW_LOG(2, "MPEG audio frame without a valid header, not written.\n");
            return FW_ERR_ARGUMENT;
        }
    }
    if (m_mpegCarry.size() + f->frame_size > kMaxCarry) m_mpegCarry.clear();  // no frame in a MiB: noise
    m_mpegCarry.insert(m_mpegCarry.end(), f->frame_pointer, f->frame_pointer + f->frame_size);
    if (!m_hdrl.AudioDeclared())
        m_hdrl.DeclareAudio(f->encode_type, f->sample_rate, f->bits_per_sample, f->channels, nullptr, 0);

    // c points into m_mpegCarry, so the buffer must not change while the loop goes on. With
    // 384-byte frames and 1000 bytes held, the frames at 0 and 384 are written, the one at 768
    // would end at 1152, and 232 bytes stay for the next record.
    const uint8_t* c = m_mpegCarry.data();
    const size_t size = m_mpegCarry.size();
    size_t pos = 0;
    while (pos + 4 <= size) {
        const size_t len = static_cast<size_t>(mpeg_audio_frame_length(c + pos));
        if (len <= 4) {
            ++pos;
            continue;
        }
        if (pos + len > size) break;  // the rest comes with the next record
        // The check needs four bytes behind the frame; when fewer are held, the frame is accepted
        // unchecked rather than delayed.
        if (pos + len + 4 <= size && mpeg_audio_frame_length(c + pos + len) == 0) {
            ++pos;
            continue;
        }
        // Runs once: the first accepted frame sets rate, channels and samples per frame, replacing
        // what the record or the header declared.
        if (m_hdrl.AudioFrameSamples() == 0) {
            MpegAudioHeader h{};
            mpeg_audio_header(c + pos, 4, &h);
            m_hdrl.SetMpegAudio(h.layer, static_cast<uint32_t>(h.samples_per_frame),
                                static_cast<uint32_t>(h.sample_rate), static_cast<uint32_t>(h.channels));
        }
        int32_t rc = WriteChunk(false, c + pos, static_cast<uint32_t>(len), true);
        if (rc != FW_OK) {
            // Earlier frames in the buffer may already be in the file, so keeping it would write
            // them again.
            m_mpegCarry.clear();
            return rc;
        }
        pos += len;
    }
    m_mpegCarry.erase(m_mpegCarry.begin(), m_mpegCarry.begin() + static_cast<std::ptrdiff_t>(pos));
    return FW_OK;
}

int32_t CAviPacket::WriteChunk(bool video, const uint8_t* data, uint32_t length, bool key) {
    CAviSegment* seg = m_avix ? m_avix.get() : m_first.get();
    // Repeated for each chunk, because this very frame may have just declared a stream and settled
    // the numbering.
    seg->SetStreamOrder(m_hdrl);
    if (seg->WriteChunk(video, data, length, key) != 0) {
        FW_LOG(2, "No memory for the index, frame not written.\n");
        return FW_ERR_MEMORY;
    }
    m_hdrl.AddFrame(video, length);
    // Tested after writing, so a segment passes the limit by its last chunk and no chunk is split.
    if (seg->ByteCount() > m_segmentSize) return NextSegment();
    return FW_OK;
}

int32_t CAviPacket::NextSegment() {
    CAviSegment* seg = m_avix ? m_avix.get() : m_first.get();
    // With 61 segments closed, the open one is the 62nd and last: its own entry fills the super
    // index, and m_full makes InputData refuse further frames.
    if (m_segmentsClosed + 1 >= kMaxSegments) {
        // The segment stays open; the tailer closes it as the last one.
        m_full = true;
        return FW_OK;
    }
    int rc = seg->Close(m_hdrl, true);
    ++m_segmentsClosed;
    // Read after Close, which lengthens the segment by its indexes.
    m_nextSegment = seg->End();
    std::unique_ptr<CAviSegment> next(new (std::nothrow) CAviSegment(false, m_nextSegment, Output, this));
    if (!next) {
        // The old segment is already closed, so no more chunks may go into it. m_full blocks them,
        // while WriteTailer can still rewrite the header list, as closing twice does nothing.
        m_full = true;
        return FW_ERR_MEMORY;
    }
    next->Open();
    m_avix = std::move(next);
    return rc == 0 ? FW_OK : FW_ERR_ARGUMENT;
}

int32_t CAviPacket::WriteTailer(int32_t, int32_t) {
    if (!m_headerWritten || m_finished) return FW_OK;
    if (m_writeFailed) {
        FW_LOG(2, "Output was lost earlier, the file cannot be finished.\n");
        return FW_ERR_ARGUMENT;
    }
    // Set before the work, so a second call returns without closing or rewriting anything, even
    // after a failure here.
    m_finished = true;
    CAviSegment* seg = m_avix ? m_avix.get() : m_first.get();
    // A file that never passed one segment keeps only idx1.
    bool odml = m_avix || seg->ByteCount() > m_segmentSize;
    int rc = seg->Close(m_hdrl, odml);
    // Has to follow Close, which may add the last super-index entries that this list contains.
    m_hdrl.Write();
    return m_writeFailed || rc != 0 ? FW_ERR_ARGUMENT : FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
