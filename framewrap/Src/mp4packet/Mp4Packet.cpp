// Packs encoded frames into an MP4 or MOV file, handing each piece of output to Deliver with its
// byte offset. Prepare creates the boxes, WriteHeader lays down ftyp, a free reserve and, in the
// seekable form, an open mdat header, InputData appends samples, and WriteTailer places the index
// and corrects the earlier headers. m_position is the end of the output; sample offsets in the
// index are taken from it just before the bytes go out. The calls that use the boxes hold m_mutex
// and share m_buffer as scratch space, so each step resets it before building its own output.
#define FW_SOURCE_NAME "Src/mp4packet/Mp4Packet"
#include "mp4packet/Mp4Packet.h"

#include <cstring>
#include <new>

#include "tool/CodecConfig.h"
#include "tool/FWBuildMode.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// The lengths of these four tables are repeated as plain numbers in GetPacketCapacityC and
// GetPacketCapacityCPP; an entry added here needs the count raised there.
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}, {FW_ENCODE_MJPEG, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_AAC, {}}, {FW_ENCODE_MPEG_AUDIO, {}}, {FW_ENCODE_MP3, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}, {3, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}, {40, {}}};

// The playback build also carries MPEG-2 video and G.711 audio.
bool isVideoCodec(uint32_t e) {
    return e == FW_ENCODE_MPEG4 || e == FW_ENCODE_H264_2 || e == FW_ENCODE_MJPEG || e == FW_ENCODE_H264 ||
           e == FW_ENCODE_H265 || (e == FW_ENCODE_MPEG2 && PlaybackBuild());
}
bool isAudioCodec(uint32_t e) { return e == FW_ENCODE_AAC || is_mpeg_audio(e) || (IsG711(e) && PlaybackBuild()); }
bool isAnnexBCodec(uint32_t e) { return e == FW_ENCODE_H264_2 || e == FW_ENCODE_H264 || e == FW_ENCODE_H265; }
// The same four values as isKeySub in the box sources, so the frame that starts the video track is
// also listed in stss.
bool isStartSubType(uint32_t s) { return s == 0 || s == 8 || s == 18 || s == 20; }

// A type not listed here is treated as plain MP4: seekable, with a 32-bit mdat header.
int variantOf(int32_t type) {
    switch (type) {
    case FW_PACKAGE_MOV: return kMov;
    case FW_PACKAGE_MP4_NOSEEK: return kMp4NoSeek;
    case FW_PACKAGE_MP4_64: return kMp4Wide;
    case FW_PACKAGE_MOV_64: return kMovWide;
    default: return kMp4;
    }
}

// Returns an empty pointer instead of throwing when there is no room for the box, which Prepare
// tests for all four at once.
template <typename T>
std::unique_ptr<T> makeBox(int variant) {
    return std::unique_ptr<T>(new (std::nothrow) T(variant));
}
}  // namespace

CMp4Packet::CMp4Packet(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param), m_variant(variantOf(t)) {}

CMp4Packet::~CMp4Packet() = default;

// Has to run before WriteHeader, which refuses to work without the boxes. It starts with an empty
// index and clears the mark of an earlier lost write.
int32_t CMp4Packet::Prepare() {
    CFWAutoMutexLock lock(&m_mutex);
    m_ftyp = makeBox<CBox_ftyp>(m_variant);
    m_free = makeBox<CBox_free>(m_variant);
    m_moov = makeBox<CBox_moov>(m_variant);
    m_mdat = makeBox<CBox_mdat>(m_variant);
    m_writeFailed = false;
    if (!m_ftyp || !m_free || !m_moov || !m_mdat) return FW_ERR_MEMORY;
    return FW_OK;
}

// The empty box pointers are what the other calls test: after this, input and trailer return an
// argument error and a backup comes back empty.
int32_t CMp4Packet::Release() {
    CFWAutoMutexLock lock(&m_mutex);
    m_ftyp.reset();
    m_free.reset();
    m_moov.reset();
    m_mdat.reset();
    m_videoStarted = 0;
    m_audioAllocated = 0;
    return FW_OK;
}

// Deliver may accept less than it was given; header and index pieces are of use only when
// complete, so a short count is a failure.
bool CMp4Packet::DeliverAll(const uint8_t* data, uint32_t length, uint64_t offset) {
    return Deliver(data, length, offset) == length;
}

// Sends zeros in blocks of at most 64 KiB, so the size of the reserve costs no memory: 150000
// bytes go out as 65536, 65536 and 18928. A count of zero succeeds without output.
bool CMp4Packet::DeliverZeros(uint64_t count, uint64_t offset) {
    static const uint8_t kZeros[65536] = {};
    while (count) {
        uint32_t n = count < sizeof kZeros ? static_cast<uint32_t>(count) : static_cast<uint32_t>(sizeof kZeros);
        if (!DeliverAll(kZeros, n, offset)) return false;
        offset += n;
        count -= n;
    }
    return true;
}

// Appends a box to m_buffer and checks both the returned count and the real growth of the buffer
// against the announced size. The box's size must be up to date beforehand, which is why
// WriteTailer refreshes moov first.
bool CMp4Packet::WriteBox(CBox* box) {
    uint32_t before = m_buffer.size;
    int64_t n = box->Write(&m_buffer);
    if (n != box->GetSize() || m_buffer.size - before != static_cast<uint64_t>(n)) {
        FW_LOG(2, "Box of %lld bytes could not be assembled.\n", static_cast<long long>(box->GetSize()));
        return false;
    }
    return true;
}

int32_t CMp4Packet::WriteHeader(const FW_HEADER_INFO* info, int32_t) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!m_ftyp || !m_free) return FW_ERR_ARGUMENT;
    if (!NoSeek() && !m_mdat) return FW_ERR_ARGUMENT;
    m_buffer.Reset();
    // Audio without video: its track starts with the first audio frame instead of waiting
    // for a picture.
    m_audioOnly = info && info->has_audio && !info->has_video;
    if (!WriteBox(m_ftyp.get())) return FW_ERR_MEMORY;
    // Kept because WriteTailer comes back here to shrink the reserve or to put the index into it.
    m_freePos = m_position + static_cast<uint64_t>(m_ftyp->GetSize());
    if (info) {
        int64_t reserve = info->pre_header_len;
        // A reserve must leave room for a box of its own if a large `mdat` header later
        // takes eight of its bytes.
        if (!IsWideVariant(m_variant) && reserve > 0 && reserve < 8) reserve = 8;
        // The index goes into the reserve through a 32-bit box size.
        if (reserve > kMaxReserve) reserve = kMaxReserve;
        m_free->Init(static_cast<int>(reserve), nullptr);
    }
    // The reserve's zeros go out once, straight from a constant block.
    if (m_free->WriteBoxHeader(&m_buffer) != 8) return FW_ERR_MEMORY;
    // The box size includes its own header of 8 bytes, which leaves with ftyp in the next call;
    // only the body remains.
    uint64_t zeros = static_cast<uint64_t>(m_free->GetSize() - 8);
    if (!DeliverAll(m_buffer.data, m_buffer.size, m_position)) return FW_ERR_ARGUMENT;
    m_position += m_buffer.size;
    if (!DeliverZeros(zeros, m_position)) return FW_ERR_ARGUMENT;
    m_position += zeros;
    if (!NoSeek()) {
        m_buffer.Reset();
        // The start of the mdat header is kept as well, since its size field is not final until
        // the trailer.
        m_mdatPos = m_freePos + static_cast<uint64_t>(m_free->GetSize());
        if (m_mdat->WriteBoxHeader(&m_buffer) != m_mdat->HeaderSize()) return FW_ERR_MEMORY;
        if (!DeliverAll(m_buffer.data, m_buffer.size, m_position)) return FW_ERR_ARGUMENT;
        m_position += m_buffer.size;
    }
    return FW_OK;
}

bool CMp4Packet::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f) return false;
    switch (f->frame_type) {
    case FW_FRAME_VIDEO: return isVideoCodec(f->encode_type);
    case FW_FRAME_AUDIO: return isAudioCodec(f->encode_type);
    case FW_FRAME_PRIVATE: return true;
    default: return false;
    }
}

int32_t CMp4Packet::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoC, 4, kAudioC, 3, list, count, FW_SOURCE_NAME);
}

int32_t CMp4Packet::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoCPP, 4, kAudioCPP, 3, list, count, FW_SOURCE_NAME);
}

// Common gate for all frames: checks the arguments, then passes the frame on by type. FW_OK does
// not mean that the frame was stored, because the handlers also return it for frames they skip,
// such as those before the first key picture.
int32_t CMp4Packet::InputData(FW_FRAME_INFO* f, void*) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!f || !f->frame_pointer || f->frame_size == 0) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    // Media after a lost piece would sit at offsets the index does not describe.
    if (m_writeFailed) return FW_ERR_ARGUMENT;
    int32_t rc;
    switch (f->frame_type) {
    case FW_FRAME_VIDEO: rc = InputVideo(f); break;
    case FW_FRAME_AUDIO: rc = InputAudio(f); break;
    case FW_FRAME_PRIVATE: rc = InputPrivate(f); break;
    default: return FW_ERR_ARGUMENT;
    }
    // The handlers do not compare what Deliver accepted with what they sent, so a loss during this
    // frame is reported here and not only at the next one.
    if (rc == FW_OK && m_writeFailed) return FW_ERR_ARGUMENT;
    return rc;
}

// Appends the `mdat` header of the one-box-per-sample form (when `prefix` is 8), delivers
// header and sample at the current end and advances it.
int32_t CMp4Packet::AppendSample(const uint8_t* data, uint32_t length, uint32_t prefix) {
    if (prefix) {
        uint8_t h[8];
        put_be32(h, length + 8);
        std::memcpy(h + 4, "mdat", 4);
        if (m_buffer.Write(h, 8) != 0) return FW_ERR_MEMORY;
    }
    if (m_buffer.Write(data, length) != 0) return FW_ERR_MEMORY;
    // The position moves by what was really accepted, not by what was offered.
    m_position += Deliver(m_buffer.data, m_buffer.size, m_position);
    m_buffer.Reset();
    return FW_OK;
}

int32_t CMp4Packet::InputVideo(FW_FRAME_INFO* f) {
    if (!m_moov || !m_mdat) return FW_ERR_ARGUMENT;
    m_buffer.Reset();
    if (!isVideoCodec(f->encode_type)) return FW_ERR_NOT_SUPPORTED;
    // Room for the worst case: every three-byte start code grows by one byte. The sample
    // and its size travel as signed 32-bit lengths, so a larger frame is refused before
    // anything is allocated.
    uint64_t need = static_cast<uint64_t>(f->frame_size) + 256 + 8;
    if (isAnnexBCodec(f->encode_type)) need += f->frame_size / 3;
    if (need > kMaxSampleBytes) {
        FW_LOG(2, "Video frame of %u bytes is too large for a sample.\n", f->frame_size);
        return FW_ERR_ARGUMENT;
    }
    // The track opens only with a frame that can be decoded on its own; earlier ones are dropped.
    // That frame also supplies the data from which the track is described.
    if (!m_videoStarted) {
        if (!isStartSubType(f->frame_sub_type)) return FW_OK;
        int sar[2] = {0, 1};
        GetSampleAspectRatio(f->encode_type, f->frame_pointer, static_cast<int>(f->frame_size), sar);
        Mp4TrackInfo info{};
        info.data = f->frame_pointer;
        info.length = static_cast<int>(f->frame_size);
        info.width = static_cast<int>(f->width);
        info.height = static_cast<int>(f->height);
        // The default of 25 serves only to set up the track, giving 40 ms a frame. The sample
        // record keeps the original rate, and with a zero there stts goes on using that length.
        info.frame_rate = f->frame_rate ? static_cast<int>(f->frame_rate) : 25;
        info.encode_type = static_cast<int>(f->encode_type);
        info.sar_width = sar[0];
        info.sar_height = sar[1];
        m_moov->Init(kTrackVideo, &info);
        m_videoCodec = static_cast<int>(f->encode_type);
        m_videoStarted = 1;
    }
    if (m_buffer.capacity < need && m_buffer.Init(static_cast<uint32_t>(need)) != 0) return FW_ERR_MEMORY;
    // The track has a single sample description, so frames in another codec than the first are
    // skipped.
    if (static_cast<int>(f->encode_type) != m_videoCodec) return FW_OK;

    uint32_t prefix = NoSeek() ? 8 : 0;
    // The sample is built right behind the space for its mdat header. The header is filled in
    // last, because the length is known only after the conversion.
    uint8_t* dst = m_buffer.data + prefix;
    int n;
    if (f->encode_type == FW_ENCODE_H264_2 || f->encode_type == FW_ENCODE_H264) {
        n = AvcAnnexBToMp4(f->frame_pointer, static_cast<int>(f->frame_size), dst,
                           static_cast<int>(m_buffer.capacity - prefix));
    } else if (f->encode_type == FW_ENCODE_H265) {
        n = HevcAnnexBToMp4(f->frame_pointer, static_cast<int>(f->frame_size), dst,
                            static_cast<int>(m_buffer.capacity - prefix));
    } else {
        std::memcpy(dst, f->frame_pointer, f->frame_size);
        n = static_cast<int>(f->frame_size);
    }
    // Nothing usable came out of the frame, so it must not reach the index: an entry without bytes
    // would describe no picture.
    if (n <= 0) return FW_OK;
    Mp4SampleInfo rec{};
    rec.data = dst;
    rec.length = n;
    rec.sub_type = static_cast<int>(f->frame_sub_type);
    rec.pts = f->timestamp;
    rec.frame_rate = static_cast<int>(f->frame_rate);
    // The index points at the media itself, past the 8 header bytes when each sample has its own
    // mdat.
    rec.offset = m_position + prefix;
    m_moov->AddSample(kTrackVideo, &rec);
    m_mdat->AddBytes(static_cast<uint64_t>(n));
    if (prefix) {
        put_be32(m_buffer.data, static_cast<uint32_t>(n) + 8);
        std::memcpy(m_buffer.data + 4, "mdat", 4);
    }
    m_position += Deliver(m_buffer.data, static_cast<uint32_t>(n) + prefix, m_position);
    return FW_OK;
}

// Stores one audio packet, which may hold several frames, in the track of its channel. Audio that
// arrives before the first picture is dropped unless the header announced audio alone, so that the
// tracks begin together.
int32_t CMp4Packet::InputAudio(FW_FRAME_INFO* f) {
    if (!m_moov || !m_mdat) return FW_ERR_ARGUMENT;
    m_buffer.Reset();
    if (!isAudioCodec(f->encode_type)) return FW_ERR_NOT_SUPPORTED;
    if (f->frame_size > kMaxSampleBytes) {
        FW_LOG(2, "Audio frame of %u bytes is too large.\n", f->frame_size);
        return FW_ERR_ARGUMENT;
    }
    if (!m_videoStarted && !m_audioOnly) return FW_OK;
    // The number of tracks is fixed once, by the first frame that gets this far. If the allocation
    // fails the frame is skipped and the next one tries again.
    if (!m_audioAllocated) {
        if (!m_moov->AllocAudioTracks(f->audio_total_channels)) return FW_OK;
        m_audioAllocated = 1;
    }
    // A channel beyond the tracks fixed by the first audio frame has no track to go to.
    if (f->audio_channel_index >= m_moov->AudioTrackCount()) return FW_OK;
    m_moov->SelectAudioTrack(f->audio_channel_index);
    if (!m_moov->IsCurrentAudioTrackStarted()) {
        Mp4AudioInfo info{static_cast<int>(f->encode_type), static_cast<int>(f->channels),
                          static_cast<int>(f->bits_per_sample), static_cast<int>(f->sample_rate), 0};
        // MPEG audio states its rate and frame length in every header: the track's time
        // scale follows the stream, whatever rate the record carries.
        MpegAudioHeader h{};
        if (is_mpeg_audio(f->encode_type) &&
            mpeg_audio_header(f->frame_pointer, static_cast<int32_t>(f->frame_size), &h)) {
            if (h.sample_rate != info.sample_rate)
                FW_LOG(3, "MPEG audio at %d Hz, the frame record says %d Hz.\n", h.sample_rate, info.sample_rate);
            info.sample_rate = h.sample_rate;
            info.channels = h.channels;
            info.samples_per_frame = h.samples_per_frame;
        }
        // AAC with an ADTS header: its rate and channels are the stream's own (the record
        // may carry a default).
        const uint8_t* p = f->frame_pointer;
        // The mask checks the sync bits and a zero layer field while ignoring the version and
        // checksum bits, so both 0xF1 and 0xF9 match.
        if (f->encode_type == FW_ENCODE_AAC && f->frame_size >= 7 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0) {
            static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
            // The rate index sits in four bits of the third byte, and the channel count is split
            // over two bytes. The bytes FF F1 50 80 give index 4, which is 44100 Hz, and 2
            // channels.
            int index = (p[2] >> 2) & 0x0F;
            int channels = ((p[2] & 1) << 2) | (p[3] >> 6);
            if (index < 13) {
                if (kRates[index] != info.sample_rate)
                    FW_LOG(3, "AAC at %d Hz, the frame record says %d Hz.\n", kRates[index], info.sample_rate);
                info.sample_rate = kRates[index];
            }
            // Zero means that the header does not state a layout, so the channel count of the
            // record stays.
            if (channels > 0) info.channels = channels;
        }
        // The rate becomes the time scale of the track, and a duration cannot be computed with
        // zero. Refusing before Init leaves the track unstarted, so a later frame with a rate can
        // still open it.
        if (info.sample_rate <= 0) {
            FW_LOG(2, "Audio frame without a sample rate, the track cannot be timed.\n");
            return FW_ERR_ARGUMENT;
        }
        m_moov->Init(kTrackAudio, &info);
    }
    uint32_t prefix = NoSeek() ? 8 : 0;
    const uint8_t* data = f->frame_pointer;
    int32_t left = static_cast<int32_t>(f->frame_size);
    // Each turn takes one frame off the packet. Every frame becomes a sample of its own, since
    // stts gives it the length of one frame.
    while (left > 0) {
        const uint8_t* frame = nullptr;
        int32_t frameLen = 0;
        int32_t used = split_audio_frame(data, left, f->encode_type, &frame, &frameLen);
        if (frame && frameLen > 0) {
            Mp4SampleInfo rec{};
            rec.data = frame;
            rec.length = frameLen;
            rec.sub_type = static_cast<int>(f->frame_sub_type);
            rec.offset = m_position + prefix;
            m_moov->AddSample(kTrackAudio, &rec);  // drops the ADTS header of AAC frames
            // Has to follow AddSample, which may have shortened the record: an AAC frame of 207
            // bytes counts and is stored as 200.
            m_mdat->AddBytes(static_cast<uint64_t>(rec.length));
            if (int32_t rc = AppendSample(rec.data, static_cast<uint32_t>(rec.length), prefix)) return rc;
        }
        // Without progress the loop would not end, so whatever is left of the packet is given up.
        if (used <= 0) break;
        data += used;
        left -= used;
    }
    return FW_OK;
}

// Private frames are accepted only once video has started; earlier ones are skipped with FW_OK.
// Their bytes count as media, so m_mdat and m_position keep agreeing with the output.
int32_t CMp4Packet::InputPrivate(FW_FRAME_INFO* f) {
    if (!m_moov || !m_mdat) return FW_ERR_ARGUMENT;
    if (f->frame_size > kMaxSampleBytes) {
        FW_LOG(2, "Private frame of %u bytes is too large.\n", f->frame_size);
        return FW_ERR_ARGUMENT;
    }
    m_buffer.Reset();
    uint32_t prefix = NoSeek() ? 8 : 0;
    Mp4SampleInfo rec{};
    rec.data = f->frame_pointer;
    rec.length = static_cast<int>(f->frame_size);
    rec.sub_type = static_cast<int>(f->frame_sub_type);
    rec.offset = m_position + prefix;
    if (m_videoStarted && !m_extStarted) {
        m_moov->Init(kTrackExt, nullptr);
        m_extStarted = 1;
    }
    if (!m_extStarted) return FW_OK;
    m_moov->AddSample(kTrackExt, &rec);
    m_mdat->AddBytes(f->frame_size);
    return AppendSample(f->frame_pointer, f->frame_size, prefix);
}

// Finishes the file: finds a place for the index, writes it, then rewrites the mdat header now
// that the media size is known. Sample offsets stay valid throughout because the media itself does
// not move.
int32_t CMp4Packet::WriteTailer(int32_t, int32_t) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!m_moov || !m_free) return FW_ERR_ARGUMENT;
    if (!NoSeek() && !m_mdat) return FW_ERR_ARGUMENT;
    if (m_writeFailed) {
        FW_LOG(2, "Output was lost earlier, the file cannot be finished.\n");
        return FW_ERR_ARGUMENT;
    }
    m_buffer.Reset();
    m_moov->UpdateSize();
    // Media past the 32-bit `mdat` size: the header takes the 16-byte large-size form,
    // eight bytes earlier, in space taken from the `free` box in front of it.
    bool large = !NoSeek() && !IsWideVariant(m_variant) && m_mdat->MediaBytes() + 8 > 0xFFFFFFFFull;
    int64_t F = m_free->GetSize();
    int64_t M = m_moov->GetSize();
    // With F = 65544 and M = 60000 the spare is 5544: a free box of that size stays in front and
    // the index ends exactly where mdat begins. In the large form it is 5536, and the index ends
    // eight bytes earlier, where the longer header starts.
    int64_t spare = F - M - (large ? 8 : 0);  // what a shrunk `free` box in the reserve would hold
    // A rest of 1 to 7 bytes cannot hold even a box header and would leave a hole in the box
    // chain, so the index then goes behind the media.
    bool intoReserve = spare == 0 ? large : spare >= 8;
    if (intoReserve) {
        if (spare >= 8) {
            // The reserve's zeros are already in place: only its header changes.
            uint8_t h[8];
            put_be32(h, static_cast<uint32_t>(spare));
            std::memcpy(h + 4, "free", 4);
            if (!DeliverAll(h, 8, m_freePos)) return FW_ERR_ARGUMENT;
        }
        m_moovPos = m_freePos + static_cast<uint64_t>(spare > 0 ? spare : 0);
    } else {
        m_moovPos = m_position;
    }
    if (!WriteBox(m_moov.get())) return FW_ERR_MEMORY;
    if (!DeliverAll(m_buffer.data, m_buffer.size, m_moovPos)) return FW_ERR_ARGUMENT;
    // Only an index at the end makes the file longer; one in the reserve replaces bytes already
    // counted.
    if (!intoReserve) m_position += m_buffer.size;

    if (!NoSeek()) {
        m_buffer.Reset();
        if (large) {
            // With F at 8 the free box is nothing but a header, which the longer mdat header
            // covers completely. When the index went into the reserve, spare has already allowed
            // for the eight bytes.
            if (!intoReserve && F > 8) {
                // The reserve stays a `free` box, eight bytes shorter.
                uint8_t h[8];
                put_be32(h, static_cast<uint32_t>(F - 8));
                std::memcpy(h + 4, "free", 4);
                if (!DeliverAll(h, 8, m_freePos)) return FW_ERR_ARGUMENT;
            }
            if (m_mdat->WriteHeaderForm(&m_buffer, true) != 16) return FW_ERR_MEMORY;
            // Starting eight bytes early lets the 16-byte header end where the 8-byte one did, so
            // the first sample keeps its offset.
            if (!DeliverAll(m_buffer.data, m_buffer.size, m_mdatPos - 8)) return FW_ERR_ARGUMENT;
        } else {
            if (m_mdat->WriteBoxHeader(&m_buffer) != m_mdat->HeaderSize()) return FW_ERR_MEMORY;
            if (!DeliverAll(m_buffer.data, m_buffer.size, m_mdatPos)) return FW_ERR_ARGUMENT;
        }
    }
    // A file without any track holds nothing a player can use.
    if (m_moov->WrittenTrackCount() == 0) {
        FW_LOG(2, "No track was started, the file has no media.\n");
        return FW_ERR_ARGUMENT;
    }
    return FW_OK;
}

// Builds a copy of the index as it would stand if recording stopped now, without moving
// m_position, so input can go on afterwards. Returns the size in bytes on success, or FW_OK with
// empty data when there is no index yet.
int32_t CMp4Packet::GetBackupWide(FW_BACKUP_INFO* out, uint64_t* position) {
    CFWAutoMutexLock lock(&m_mutex);
    if (!out) return FW_ERR_ARGUMENT;
    if (position) *position = 0;
    if (!m_moov) {
        out->data = nullptr;
        out->length = 0;
        out->seek_origin = 0;
        out->seek_pos = 0;
        return FW_OK;
    }
    // A buffer of its own keeps the snapshot readable while further frames reuse m_buffer. It
    // still belongs to this object, and the next backup overwrites it.
    m_backup.Reset();
    m_moov->UpdateSize();
    if (m_moov->Write(&m_backup) != static_cast<int64_t>(m_backup.size) || m_backup.size == 0) {
        FW_LOG(2, "Snapshot of the index is incomplete.\n");
        out->data = nullptr;
        out->length = 0;
        return FW_ERR_MEMORY;
    }
    out->data = m_backup.data;
    out->length = m_backup.size;
    out->seek_origin = 0;
    // The record has room for the low 32 bits only; the full value goes out through position, and
    // GetBackup uses it to detect a cut.
    out->seek_pos = static_cast<uint32_t>(m_position);
    if (position) *position = m_position;
    return static_cast<int32_t>(m_backup.size);
}

int32_t CMp4Packet::GetBackup(FW_BACKUP_INFO* out) {
    uint64_t position = 0;
    int32_t rc = GetBackupWide(out, &position);
    // The record's position has 32 bits: a snapshot placed by a cut position would land
    // on top of media.
    if (rc > 0 && position > 0xFFFFFFFFull) {
        FW_LOG(2, "Backup position %llu does not fit the 32-bit record.\n",
               static_cast<unsigned long long>(position));
        out->data = nullptr;
        out->length = 0;
        out->seek_pos = 0;
        return FW_ERR_ARGUMENT;
    }
    return rc;
}

}  // namespace FrameWrap
}  // namespace Tarvo
