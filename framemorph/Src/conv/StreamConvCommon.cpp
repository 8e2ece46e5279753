// Helpers the converters share: they translate parser records into packager records, describe
// packets for callbacks, measure ADTS frames and keep track of sound that is held or tracks that
// are refused. MapCommonFields is the usual first step for a record; the converter then sets time
// and sequence itself and sends it through InputCounted.
#define FM_SOURCE_NAME "Src/conv/StreamConvCommon"
#include <cstring>
#include <new>

#include "conv/IStreamConv.h"
#include "engine/FMTools.h"

namespace Tarvo {
namespace FrameMorph {

void IStreamConv::TrackDropped(uint32_t frameType, uint32_t encodeType) {
    // Frame type and encode type share one key, so type 2 with coding 26 becomes 0x2001A. Only the
    // first record of such a pair is logged and raises the notice.
    if (!m_dropped.insert((frameType << 16) | (encodeType & 0xFFFF)).second) return;
    FM_LOG(3, "%s track of encode type %u cannot go into output type %d, not converted\n",
           frameType == 1 ? "video" : "audio", encodeType, GetType());
    Notice(2);
}

bool IStreamConv::UnnamedAudio(const FS_FRAME_INFO& in) {
    // Sound whose coding the parser could not name (IMA ADPCM in AVI, for one) is reported as a
    // track not converted instead of vanishing from the output.
    if (in.frametype != 2 || in.encodetype != 0) return false;
    TrackDropped(2, 0);
    return true;
}

// A frame counts as written only if packet bytes arrived during the call; one the packager accepts
// without output does not raise the count.
int IStreamConv::InputCounted(FW_HANDLE handle, FW_FRAME_INFO& record) {
    const uint64_t before = m_deliveredBytes;
    const int r = FW_InputFrame(handle, &record);
    if (r == 0 && m_deliveredBytes > before) ++m_framesWritten;
    if (r == FW_ERR_NOT_SUPPORTED) TrackDropped(record.frame_type, record.encode_type);
    return r;
}

namespace {
// Sound held while no video has come: about 10 s of AAC at 48 kHz, and no more bytes than this.
constexpr size_t kMaxHeldFrames = 512;
constexpr size_t kMaxHeldBytes = 4u << 20;
}  // namespace

// Copies the payload, since the caller's buffer may not outlast the call. False means a limit was
// reached or memory ran out, and nothing was added.
bool IStreamConv::HoldAudio(const FW_FRAME_INFO& record) {
    if (m_held.size() >= kMaxHeldFrames || m_heldBytes + record.frame_size > kMaxHeldBytes) return false;
    try {
        // The stored record still points at the caller's buffer; a replay has to use the copied
        // bytes.
        m_held.push_back({record, std::vector<uint8_t>(record.frame_pointer, record.frame_pointer + record.frame_size)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_heldBytes += record.frame_size;
    return true;
}

bool IsKeySubtype(int s) { return s == 0 || s == 18 || s == 20; }

// Folds the key codes 0, 18 and 20 into 0, and 1 and 19 into 1; others pass unchanged, so 2 stays
// 2.
int MapVideoSubtype(int s) {
    if (IsKeySubtype(s)) return 0;
    if (s == 1 || s == 19) return 1;
    return s;
}

bool ParserDecodingTime(const FS_FRAME_INFO& in, uint32_t* dts) {
    if (in.dtsvalid != 1) return false;
    if (dts) *dts = static_cast<uint32_t>(in.dts);
    return true;
}

// Clears the record first, so timestamp stays 0 unless video brings a decoding time; callers set
// it afterwards. The payload is not copied and must stay valid while the record is in use.
void MapCommonFields(const FS_FRAME_INFO& in, FW_FRAME_INFO& out) {
    std::memset(&out, 0, sizeof out);
    out.size = sizeof out;
    out.frame_pointer = in.framebody;
    out.frame_size = static_cast<uint32_t>(in.framebodylen);
    out.frame_type = static_cast<uint32_t>(in.frametype);
    out.encode_type = static_cast<uint32_t>(in.encodetype);
    if (in.frametype == 1) {
        out.frame_sub_type = static_cast<uint32_t>(MapVideoSubtype(in.framesubtype));
        out.width = static_cast<uint32_t>(in.width);
        out.height = static_cast<uint32_t>(in.height);
        out.frame_rate = static_cast<uint32_t>(in.rate);
        out.deinterlace = static_cast<uint32_t>(in.deinterlace);
        // A decoding time travels with its presentation time: the packager takes their
        // difference as the frame's composition offset.
        uint32_t dts = 0;
        if (ParserDecodingTime(in, &dts)) {
            out.timestamp = static_cast<uint32_t>(in.timestamp);
            out.dts = dts;
            out.dts_valid = 1;
        }
    } else {
        out.frame_sub_type = 0;
        out.sample_rate = static_cast<uint32_t>(in.samplespersec);
        out.bits_per_sample = static_cast<uint32_t>(in.bitspersample);
        out.channels = static_cast<uint32_t>(in.channels);
    }
}

void DescribePacket(const FW_PACKET_FRAME_INFO* s, FM_FRAME_INFO& out) {
    std::memset(&out, 0, sizeof out);
    // Packets that arrive through DataThunk carry no summary and give an all-zero description.
    if (!s) return;
    out.valid = s->valid;
    out.frame_type = s->frame_type;
    out.frame_sub_type = s->frame_sub_type;
    out.pts = s->pts;
    out.dts = s->dts;
    out.encode_type = s->encode_type;
    // For sound the last two values swap places: 2 channels, 48000 Hz and 16 bits come out as 2,
    // 48000, 16.
    if (s->frame_type == 2) {
        out.format1 = s->width;   // channels
        out.format2 = s->rate;    // sample rate
        out.format3 = s->height;  // bits per sample
    } else {
        out.format1 = s->width;
        out.format2 = s->height;
        out.format3 = s->rate;
    }
}

// Returns the length including the header, or 0 if no complete frame starts at p. The mask checks
// the sync bits and the zero layer field but ignores the version and CRC bits.
uint32_t AdtsFrameLength(const uint8_t* p, uint32_t available) {
    if (available < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
    // The 13-bit length spans three bytes: low bits 0 in p[3], p[4] = 0x20 and p[5] = 0x5F give
    // 256 + 2 = 258.
    const uint32_t n = (static_cast<uint32_t>(p[3] & 3) << 11) | (static_cast<uint32_t>(p[4]) << 3) | (p[5] >> 5);
    const uint32_t header = (p[1] & 1) ? 7 : 9;  // a CRC follows the header when protection is on
    if (n < header || n > available) return 0;
    return n;
}

FW_CREATE_PARAM MakeCreateParam(void* user, bool allocators, FW_DATA_CALLBACK data, FW_PACKET_CALLBACK packet) {
    FW_CREATE_PARAM p{};
    p.size = sizeof p;
    p.user = user;
    if (allocators) {
        p.alloc = fmAlloc;
        p.free = fmFree;
    }
    p.data_callback = data;
    p.packet_callback = packet;
    return p;
}

uint32_t CalendarSeconds(const FS_FRAME_INFO& in) {
    // 0 stands for a record without a calendar date.
    if (in.year <= 0) return 0;
    return fmLocalSeconds(in.year, in.month, in.day, in.hour, in.minute, in.second);
}

}  // namespace FrameMorph
}  // namespace Tarvo
