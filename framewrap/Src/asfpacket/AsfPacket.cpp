// Turns coded video and audio frames into ASF bytes, built in one 2 MiB buffer and passed to
// Deliver at m_position. InputData sends a frame to WriteVideo or WriteAudio, which emit the
// header once when output starts and have Packetise cut the frame into fixed-size packets. Both
// paths advance the same packet count, data size and position. Output opens on a video key frame,
// or on audio if WriteHeader declared sound only. For a file, WriteTailer appends the index and
// rewrites the header in place; it must run before Release.
#define FW_SOURCE_NAME "Src/asfpacket/AsfPacket"
#include "asfpacket/AsfPacket.h"

#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// The C and C++ queries report different codes for this muxer, hence two pairs of lists. Their
// lengths are repeated as 4 and 7 in the PickCapacity calls and must change with them.
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{4, {}}, {1, {}}, {3, {}}, {12, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{14, {}}, {22, {}}, {26, {}}, {16, {}}, {10, {}}, {31, {}}, {33, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {3, {}}, {5, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {31, {}}, {33, {}}, {30, {}}, {24, {}}, {38, {}}, {40, {}}};

struct Guid {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
};

constexpr Guid kHeaderObject = {0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
constexpr Guid kFileProperties = {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr Guid kStreamProperties = {0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr Guid kHeaderExtension = {0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr Guid kReserved1 = {0xABD3D211, 0xA9BA, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};
constexpr Guid kLanguageList = {0x7C4346A9, 0xEFE0, 0x4BFC, {0xB2, 0x29, 0x39, 0x3E, 0xDE, 0x41, 0x5C, 0x85}};
constexpr Guid kExtendedStreamProperties = {0x14E6A5CB, 0xC672, 0x4332, {0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A}};
constexpr Guid kPadding = {0x1806D474, 0xCADF, 0x4509, {0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8}};
constexpr Guid kDataObject = {0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
constexpr Guid kSimpleIndex = {0x33000890, 0xE5B1, 0x11CF, {0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}};
constexpr Guid kVideoMedia = {0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr Guid kAudioMedia = {0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr Guid kNoErrorCorrection = {0x20FB5700, 0x5B55, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}};
constexpr Guid kAudioSpread = {0xBFC3CD50, 0x618F, 0x11CF, {0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20}};
// The file ID this writer gives every file.
constexpr uint8_t kFileId[16] = {0x92, 0x8C, 0x60, 0xDF, 0xEA, 0x71, 0xFE, 0x43,
                                 0x81, 0x04, 0x22, 0x51, 0xD3, 0x94, 0xF3, 0x9D};

// 1601-01-01 to 1970-01-01 in seconds.
constexpr int64_t kFiletimeEpoch = 11644473600LL;

// Writes the first three fields little-endian whatever the host order, so 0x75B22630 becomes 30 26
// B2 75; the last eight bytes keep their order.
uint32_t putGuid(uint8_t* d, const Guid& g) {
    put_le32(d, g.d1);
    put_le16(d + 4, g.d2);
    put_le16(d + 6, g.d3);
    std::memcpy(d + 8, g.d4, 8);
    return 16;
}
uint32_t putU64(uint8_t* d, uint64_t v) {
    return put_le64(d, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
}
// The size covers the whole object including these 24 bytes, but only the 24 are written and
// returned. The caller must follow with exactly size - 24 bytes, or readers lose the next object.
uint32_t putObject(uint8_t* d, const Guid& g, uint64_t size) {
    putGuid(d, g);
    putU64(d + 16, size);
    return 24;
}

// A frame with one of these sub types can open the output, supply codec private data and serve as
// an index target.
bool isKey(uint32_t sub) { return sub == 0 || sub == 8 || sub == 18 || sub == 20; }

const char* fourcc(uint32_t e) {
    switch (e) {
    case FW_ENCODE_MPEG4: return "M4S2";
    case FW_ENCODE_H264_2:
    case FW_ENCODE_H264: return "H264";
    case FW_ENCODE_MJPEG: return "MJPG";
    case FW_ENCODE_H265: return "H265";
    // PutVideoStream copies exactly four bytes, so the fallback needs four zeros.
    default: return "\0\0\0\0";
    }
}

// Reads three bytes from i on, so the caller must keep i + 2 inside the data.
bool isStart(const uint8_t* p, uint32_t i) { return p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; }

// The minimum of 7 bytes also lets WriteAudio read p[2] and p[3] without another check.
bool isAdts(const uint8_t* p, uint32_t n) { return n >= 7 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }
}  // namespace

CAsfPacket::CAsfPacket(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param) {
    // A failed allocation is not reported here; InputData answers FW_ERR_MEMORY and WriteTailer
    // does nothing while the buffer is null.
    m_buffer = static_cast<uint8_t*>(alloc(static_cast<int32_t>(kBufferSize)));
}

CAsfPacket::~CAsfPacket() {
    if (m_buffer) free(m_buffer, static_cast<int32_t>(kBufferSize));
}

int32_t CAsfPacket::Release() {
    // Only the index goes; position, clocks and the header flag keep their values.
    m_index.clear();
    return FW_OK;
}

bool CAsfPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f) return false;
    if (f->frame_type == FW_FRAME_VIDEO) {
        switch (f->encode_type) {
        case FW_ENCODE_H264: case FW_ENCODE_H264_2: case FW_ENCODE_MPEG4: case FW_ENCODE_MJPEG: case FW_ENCODE_H265: return true;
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

int32_t CAsfPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoC, 4, kAudioC, 7, list, count, FW_SOURCE_NAME);
}

int32_t CAsfPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoCPP, 4, kAudioCPP, 7, list, count, FW_SOURCE_NAME);
}

// The object has 116 bytes: 78 up to the format data, 30 of format data and 8 of error correction
// data. PutHeader computes its padding from that figure, so a field added here must change it
// there too.
uint32_t CAsfPacket::PutAudioStream(uint8_t* d) const {
    uint32_t n = putObject(d, kStreamProperties, 116);
    n += putGuid(d + n, kAudioMedia);
    n += putGuid(d + n, kAudioSpread);
    n += putU64(d + n, 0);
    // The 30 is the 18-byte wave format plus the 12 bytes after it; the 8 is the block at the end.
    n += put_le32(d + n, 30);
    n += put_le32(d + n, 8);
    n += put_le16(d + n, 2);
    n += put_le32(d + n, 0);
    n += put_le16(d + n, m_formatTag);
    n += put_le16(d + n, m_channels);
    n += put_le32(d + n, m_sampleRate);
    // The product is taken in 64 bits before the division. One channel of 16 bits at 16000 Hz
    // gives 32000 bytes a second.
    n += put_le32(d + n, static_cast<uint32_t>(static_cast<uint64_t>(m_channels) * m_bits * m_sampleRate / 8));
    // The block size starts as PCM, so two 16-bit channels give 4. The tags below replace it:
    // G.711 uses one byte per channel, AAC 768 per channel and MPEG audio 1.
    uint32_t align = m_channels * (m_bits / 8);
    if (m_formatTag == 6 || m_formatTag == 7) align = m_channels;
    if (m_formatTag == 0xFF) align = m_channels * 768;
    if (m_formatTag == 0x50 || m_formatTag == 0x55) align = 1;
    n += put_le16(d + n, align);
    n += put_le16(d + n, m_bits);
    // The extra size counts only the two AAC configuration bytes; the ten zeros after them fill
    // the 30 bytes declared above.
    n += put_le16(d + n, 2);
    d[n++] = m_aacConfig[0];
    d[n++] = m_aacConfig[1];
    std::memset(d + n, 0, 10);
    n += 10;
    d[n++] = 1;
    n += put_le16(d + n, 2048);
    n += put_le16(d + n, 2048);
    n += put_le16(d + n, 1);
    d[n++] = 0;
    return n;
}

// Used for the opening header and, in a file, again by WriteTailer. Both results must have the
// same length because the second overwrites the first, even if audio was declared in between. The
// padding object shrinks by what the stream objects take, so the Header Object stays at 768 bytes.
uint32_t CAsfPacket::PutHeader(uint8_t* d) const {
    bool audio = m_audioDeclared;
    bool video = !m_audioOnly;
    uint32_t priv = m_declaredPrivate;
    uint32_t videoSpo = video ? 129 + priv : 0;
    uint32_t audioSpo = audio ? 116 : 0;
    // With 192 private bytes and both streams the objects take 321 + 116 = 437 of 461 bytes,
    // leaving 24, just the padding object's own header. One private byte more would make the
    // memset length below wrap around.
    uint64_t padding = 549 - 88 - videoSpo - audioSpo;
    // The fixed parts are 30 bytes of Header Object start and 104 of File Properties; 30 + 104 +
    // 634 is 768.
    uint64_t extSize = 634 - videoSpo - audioSpo;

    uint32_t n = putObject(d, kHeaderObject, kHeaderSize);
    n += put_le32(d + n, 2 + (video ? 1 : 0) + (audio ? 1 : 0));
    d[n++] = 0x01;
    d[n++] = 0x02;

    // File Properties
    bool file = IsFile();
    n += putObject(d + n, kFileProperties, 104);
    std::memcpy(d + n, kFileId, 16);
    n += 16;
    // A stream's header goes out once, before its totals exist, so it carries 1 in these fields. A
    // file's first header holds provisional totals that the rewrite replaces.
    n += putU64(d + n, file ? m_fileSize : 1);
    n += putU64(d + n, file ? static_cast<uint64_t>(m_creationDate) : 1);
    n += putU64(d + n, file ? m_dataPackets : 1);
    n += putU64(d + n, file ? m_playDuration : 1);
    n += putU64(d + n, file ? m_playDuration : 1);
    n += putU64(d + n, 0);
    n += put_le32(d + n, file ? 2 : 3);
    n += put_le32(d + n, kPacketSize);
    n += put_le32(d + n, kPacketSize);
    n += put_le32(d + n, 1511712);

    // Header Extension: language list, extended stream properties, padding
    n += putObject(d + n, kHeaderExtension, extSize);
    n += putGuid(d + n, kReserved1);
    n += put_le16(d + n, 6);
    // The extension's data length leaves out its own 46 leading bytes.
    n += put_le32(d + n, static_cast<uint32_t>(extSize - 46));
    n += putObject(d + n, kLanguageList, 39);
    n += put_le16(d + n, 1);
    d[n++] = 12;
    static const char16_t kLanguage[] = u"zh-cn";
    // Six units include the terminating zero, which gives the 12 bytes announced above.
    for (int i = 0; i < 6; ++i) n += put_le16(d + n, kLanguage[i]);
    n += putObject(d + n, kExtendedStreamProperties, 88);
    n += putU64(d + n, 0);
    n += putU64(d + n, 0);
    for (int i = 0; i < 7; ++i) n += put_le32(d + n, 0);
    n += put_le32(d + n, 2);
    // The numbers match the packets: video is stream 1, audio stream 2.
    n += put_le16(d + n, video ? 1 : 2);
    n += put_le16(d + n, 0);
    // Time per frame in 100-ns units: 25 frames a second give 400000. The test also avoids a
    // division by zero.
    n += putU64(d + n, video && m_frameRate > 0 ? 10000000u / m_frameRate : 0);
    n += put_le16(d + n, 0);
    n += put_le16(d + n, 0);
    n += putObject(d + n, kPadding, padding);
    std::memset(d + n, 0, static_cast<size_t>(padding - 24));
    n += static_cast<uint32_t>(padding - 24);

    // Video Stream Properties
    if (video) n += PutVideoStream(d + n);
    if (audio) n += PutAudioStream(d + n);

    // Data Object header
    n += putObject(d + n, kDataObject, m_dataObjectSize);
    std::memcpy(d + n, kFileId, 16);
    n += 16;
    n += putU64(d + n, m_dataPackets);
    d[n++] = 0x01;
    d[n++] = 0x01;
    return n;
}

// Writes 129 bytes plus the private data, the same sum PutHeader takes off the padding.
uint32_t CAsfPacket::PutVideoStream(uint8_t* d) const {
    uint32_t priv = m_declaredPrivate;
    uint32_t n = putObject(d, kStreamProperties, 129 + priv);
    n += putGuid(d + n, kVideoMedia);
    n += putGuid(d + n, kNoErrorCorrection);
    n += putU64(d + n, 0);
    // The 51 is 11 bytes of size and flag fields plus the 40-byte bitmap header; the private data
    // counts as part of that header.
    n += put_le32(d + n, priv + 51);
    n += put_le32(d + n, 0);
    n += put_le16(d + n, 1);
    n += put_le32(d + n, 0);
    n += put_le32(d + n, m_width);
    n += put_le32(d + n, m_height);
    d[n++] = 2;
    n += put_le16(d + n, priv + 40);
    n += put_le32(d + n, priv + 40);
    n += put_le32(d + n, m_width);
    n += put_le32(d + n, m_height);
    n += put_le16(d + n, 1);
    n += put_le16(d + n, 24);
    std::memcpy(d + n, fourcc(m_videoEncode), 4);
    n += 4;
    for (int i = 0; i < 5; ++i) n += put_le32(d + n, 0);
    std::memcpy(d + n, m_private, priv);
    n += priv;
    return n;
}

uint32_t CAsfPacket::PutSimpleIndex(uint8_t* d) const {
    // The declared size includes 6 bytes for each entry, which WriteTailer writes next, so the
    // index must not change in between.
    uint32_t n = putObject(d, kSimpleIndex, 56 + 6 * m_index.size());
    std::memcpy(d + n, kFileId, 16);
    n += 16;
    // One entry per second in 100-ns units, the spacing that WriteVideo uses when it adds entries.
    n += putU64(d + n, 10000000);
    n += put_le32(d + n, 41960);
    n += put_le32(d + n, static_cast<uint32_t>(m_index.size()));
    return n;
}

// Gives each piece a packet of 28 header bytes and 2048 payload bytes. A frame of 5000 bytes makes
// three, with offsets 0, 2048 and 4096 and pieces of 2048, 2048 and 904. The caller must have
// checked that they fit behind d.
uint32_t CAsfPacket::Packetise(uint8_t* d, const uint8_t* data, uint32_t length, uint8_t stream,
                               uint8_t object, uint32_t presentation) const {
    uint32_t packets = 0;
    int32_t sendA = static_cast<int32_t>(m_audioTime), sendV = static_cast<int32_t>(m_videoTime);
    // The send time is the lower of the two stream clocks: audio at 120 and video at 80 give 80.
    uint32_t send = static_cast<uint32_t>(sendA < sendV ? sendA : sendV);
    for (uint32_t offset = 0; offset < length; offset += kPayloadSize, ++packets) {
        uint32_t slice = length - offset < kPayloadSize ? length - offset : kPayloadSize;
        uint8_t* p = d + static_cast<size_t>(packets) * kPacketSize;
        p[0] = 0x82;
        p[1] = 0;
        p[2] = 0;
        p[3] = 0x90;
        p[4] = 0x5D;
        // Padding length, which keeps the packet size fixed: the 904-byte piece above gets 1144.
        put_le16(p + 5, kPayloadSize - slice);
        put_le32(p + 7, send);
        put_le16(p + 11, 0);
        p[13] = stream;
        p[14] = object;
        put_le32(p + 15, offset);
        p[19] = 8;
        // Each packet repeats the whole frame's length and time, so a reader can join the pieces
        // by offset.
        put_le32(p + 20, length);
        put_le32(p + 24, presentation);
        std::memcpy(p + 28, data + offset, slice);
        // The buffer is reused between frames, so the unused tail must be cleared or old bytes
        // would go out.
        std::memset(p + 28 + slice, 0, kPayloadSize - slice);
    }
    return packets;
}

int32_t CAsfPacket::InputData(FW_FRAME_INFO* f, void*) {
    if (!f || !f->frame_pointer || f->frame_size == 0) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    if (!m_buffer) return FW_ERR_MEMORY;
    // Media after a lost piece would sit where the file's sizes and indexes do not say.
    if (m_writeFailed) return FW_ERR_ARGUMENT;
    int32_t rc;
    switch (f->frame_type) {
    case FW_FRAME_VIDEO: rc = WriteVideo(f); break;
    case FW_FRAME_AUDIO: rc = WriteAudio(f); break;
    default: return FW_ERR_ARGUMENT;
    }
    // The flag is read again because this frame's own output may have been lost, which must not be
    // reported as success.
    return rc == FW_OK && m_writeFailed ? FW_ERR_ARGUMENT : rc;
}

int32_t CAsfPacket::WriteVideo(const FW_FRAME_INFO* f) {
    if (m_audioOnly) {
        FW_LOG(2, "Video in a file declared as sound only, not written.\n");
        return FW_ERR_NOT_SUPPORTED;
    }
    bool key = isKey(f->frame_sub_type);
    // Decoding cannot start without a key frame, so earlier pictures are dropped with FW_OK and a
    // delivery of zero bytes.
    if (!m_headerWritten && !key) {
        Deliver(m_buffer, 0, m_position);
        return FW_OK;
    }
    const uint8_t* data = f->frame_pointer;
    uint32_t length = f->frame_size;
    uint64_t packets = (length + kPayloadSize - 1) / kPayloadSize;
    // Room for the header is reserved even when it is already out. The limit is 1009 packets: a
    // frame of 2066432 bytes still passes, one byte more does not.
    if (kHeaderSize + kDataHeaderSize + packets * kPacketSize > kBufferSize) {
        FW_LOG(2, "Frame of %u bytes does not fit the output buffer.\n", length);
        return FW_ERR_ARGUMENT;
    }

    // MPEG-4: the headers before the first picture become the codec private data.
    const uint8_t* config = nullptr;
    uint32_t configLength = 0;
    if (key && f->encode_type == FW_ENCODE_MPEG4 && length >= 5) {
        uint32_t first = length, picture = length;
        // Stopping five bytes before the end keeps data[i + 3] readable.
        for (uint32_t i = 0; i + 5 <= length; ++i) {
            if (!isStart(data, i)) continue;
            uint8_t c = data[i + 3];
            if (c == 0x00 || c == 0x01 || c == 0x20 || c == 0xB0 || c == 0xB2 || c == 0xB3 || c == 0xB5) {
                first = i;
                break;
            }
        }
        if (first < length) {
            for (uint32_t i = first; i + 5 <= length; ++i)
                if (isStart(data, i) && data[i + 3] == 0xB6) {
                    picture = i;
                    break;
                }
            if (picture < length) {
                config = data + first;
                configLength = picture - first;
            }
            bool fits = config && configLength <= kPrivateMax;
            // Before the header exists any configuration that fits is taken. Afterwards only one
            // equal to the header's may be cut from the frame, because a decoder would otherwise
            // never see the changed one.
            bool matches = fits && (!m_headerWritten || (configLength == m_declaredPrivate &&
                                                         std::memcmp(config, m_private, configLength) == 0));
            if (matches) {
                // With headers in bytes 0 to 39 and the picture at 40, the frame now starts at the
                // picture and the 40 bytes go to the header.
                data += picture;
                length -= picture;
            } else {
                // A configuration the header cannot carry stays in the frame.
                data += first;
                length -= first;
                config = nullptr;
                configLength = 0;
            }
        }
    }

    uint32_t n = 0;
    if (key) {
        m_videoEncode = f->encode_type;
        if (!m_headerWritten) {
            m_width = f->width;
            m_height = f->height;
            m_frameRate = f->frame_rate;
            // Milliseconds per frame in whole numbers: 25 gives 40, 30 gives 33. A missing rate
            // gives 40, and rates above 1000 would give 0, so they are raised to 1.
            m_frameDuration = static_cast<int32_t>(f->frame_rate) > 0 ? 1000 / f->frame_rate : 40;
            if (m_frameDuration == 0) m_frameDuration = 1;
            if (config) std::memcpy(m_private, config, configLength);
            m_declaredPrivate = configLength;
            // Seconds since 1970 are moved to the 1601 epoch and scaled to 100-ns units.
            m_creationDate = (fwTimeNow() + kFiletimeEpoch) * 10000000;
            // A stream's header cannot be rewritten, so it must announce audio before any has been
            // written. A file adds it when audio really comes.
            if (!IsFile()) m_audioDeclared = true;
            m_headerWritten = true;
            n = PutHeader(m_buffer);
        }
    }

    // The first picture sets the zero point that audio is measured from. Later video times come
    // from the frame duration, not from the timestamps.
    if (m_videoObject == 1) m_timestampBase = f->timestamp;
    else m_videoTime += m_frameDuration;
    // The high bit marks a key frame; the low bits are the stream number.
    uint8_t stream = key ? 0x81 : 0x01;
    if (key) {
        // Taken before the packet count grows, so it is the zero-based number of the key frame's
        // first packet.
        m_keyPacket = static_cast<uint32_t>(m_dataPackets);
        m_keyPackets = static_cast<uint16_t>(packets);
    }
    // Only the low byte of the object number is stored, so 256 goes out as 0. The full counter
    // keeps the first-frame test above from matching again at that wrap.
    uint32_t written = Packetise(m_buffer + n, data, length, stream, static_cast<uint8_t>(m_videoObject), m_videoTime);
    n += written * kPacketSize;
    ++m_videoObject;
    // True when the video time passes the next whole second without an entry. At 40 ms a frame,
    // entries are added at 40, 1040 and 2040 ms, and each points to the latest key frame.
    if (static_cast<int64_t>(static_cast<int32_t>(m_videoTime)) >
        static_cast<int64_t>(m_index.size()) * 10000000 / 10000)
        m_index.push_back({m_keyPacket, m_keyPackets});
    m_dataPackets += written;
    // Milliseconds to 100-ns units.
    m_playDuration = static_cast<uint64_t>(m_videoTime) * 10000;
    m_dataObjectSize += static_cast<uint64_t>(written) * kPacketSize;
    m_position += Deliver(m_buffer, n, m_position);
    return FW_OK;
}

int32_t CAsfPacket::WriteAudio(const FW_FRAME_INFO* f) {
    uint16_t tag = wave_format_tag(f->encode_type);
    // Kept even if the frame is then dropped, so a stream's header, written at the first key
    // frame, can already name the format.
    m_formatTag = tag;
    if (tag == 0) return FW_OK;
    // Audio waits for the first video key frame, unless the file is declared sound only.
    if (!m_headerWritten && !m_audioOnly) return FW_OK;
    if (f->encode_type == FW_ENCODE_AAC && !isAdts(f->frame_pointer, f->frame_size)) {
        FW_LOG(2, "AAC frame without an ADTS header, not written.\n");
        return FW_ERR_ARGUMENT;
    }
    uint64_t packets = (f->frame_size + kPayloadSize - 1) / kPayloadSize;
    if (kHeaderSize + kDataHeaderSize + packets * kPacketSize > kBufferSize) {
        FW_LOG(2, "Frame of %u bytes does not fit the output buffer.\n", f->frame_size);
        return FW_ERR_ARGUMENT;
    }
    m_audioEncode = f->encode_type;
    m_channels = f->channels;
    m_bits = f->bits_per_sample;
    m_sampleRate = f->sample_rate;
    if (is_mpeg_audio(f->encode_type)) {
        // MPEG audio states its own layer, rate and channels: tag 0x55 for Layer III, 0x50 else.
        MpegAudioHeader h{};
        if (!mpeg_audio_header(f->frame_pointer, static_cast<int32_t>(f->frame_size), &h)) {
            FW_LOG(2, "MPEG audio frame without a valid header, not written.\n");
            return FW_ERR_ARGUMENT;
        }
        m_formatTag = h.layer == 3 ? 0x55 : 0x50;
        m_channels = static_cast<uint32_t>(h.channels);
        m_sampleRate = static_cast<uint32_t>(h.sample_rate);
        // Compressed MPEG audio has no fixed sample width; the zero also makes the byte rate in
        // the header 0.
        m_bits = 0;
    }
    // Must come before PutHeader, which in a sound-only file runs a few lines below. With video,
    // the header rewritten by WriteTailer brings the audio stream in.
    if (IsFile() && !m_audioDeclared) {
        m_audioDeclared = true;
        if (tag == 0xFF) {
            const uint8_t* p = f->frame_pointer;
            // Builds the two configuration bytes from the ADTS header. Bytes 0x50 0x80 at p[2] and
            // p[3] hold profile 1, rate index 4 and 2 channels, which give 0x12 0x10.
            uint32_t profile = p[2] >> 6;
            uint32_t rateIndex = (p[2] >> 2) & 0x0F;
            uint32_t channels = ((p[2] & 1u) << 2) | (p[3] >> 6);
            m_aacConfig[0] = static_cast<uint8_t>(((profile + 1) << 3) | (rateIndex >> 1));
            m_aacConfig[1] = static_cast<uint8_t>(((rateIndex & 1) << 7) | (channels << 3));
        }
    }
    uint32_t n = 0;
    if (!m_headerWritten) {
        m_creationDate = (fwTimeNow() + kFiletimeEpoch) * 10000000;
        m_audioDeclared = true;
        m_timestampBase = f->timestamp;
        m_headerWritten = true;
        n = PutHeader(m_buffer);
    }
    if (m_audioObject == 1) {
        // Sound stamped before the base starts at 0, since the unsigned difference would wrap to a
        // huge time.
        m_audioTime = f->timestamp > m_timestampBase ? f->timestamp - m_timestampBase : 0;
        // The first written frame fixes the channel index; frames with another one are dropped
        // with FW_OK.
        m_audioChannelIndex = f->audio_channel_index;
    } else {
        m_audioTime += m_audioStep;
        if (f->audio_channel_index != m_audioChannelIndex) return FW_OK;
    }
    uint32_t written = Packetise(m_buffer + n, f->frame_pointer, f->frame_size, 0x82,
                                 static_cast<uint8_t>(m_audioObject), m_audioTime);
    ++m_audioObject;
    m_dataPackets += written;
    m_dataObjectSize += static_cast<uint64_t>(written) * kPacketSize;
    // This frame's duration becomes the step to the next one, and the fraction is carried so the
    // clock does not drift. At 23.22 a frame the steps are 23 four times, then 24.
    double d = audio_frame_duration(f) + m_audioRemainder;
    m_audioStep = static_cast<uint32_t>(d);
    m_audioRemainder = d - m_audioStep;
    // The end of this frame counts as the duration only without video; otherwise WriteVideo sets
    // it.
    if (m_audioOnly) m_playDuration = (static_cast<uint64_t>(m_audioTime) + m_audioStep) * 10000;
    m_position += Deliver(m_buffer, n + written * kPacketSize, m_position);
    return FW_OK;
}

int32_t CAsfPacket::WriteTailer(int32_t, int32_t) {
    // A stream has no index or final header, and a file that never started has nothing to finish;
    // both succeed.
    if (!IsFile() || !m_headerWritten || !m_buffer) return FW_OK;
    if (m_writeFailed) {
        FW_LOG(2, "Output was lost earlier, the file cannot be finished.\n");
        return FW_ERR_ARGUMENT;
    }
    uint8_t* d = m_buffer;
    uint32_t n = PutSimpleIndex(d);
    for (const IndexEntry& e : m_index) {
        // A long index goes out in pieces.
        if (n + 6 > kBufferSize) {
            m_position += Deliver(d, n, m_position);
            n = 0;
        }
        n += put_le32(d + n, e.packet);
        n += put_le16(d + n, e.count);
    }
    m_position += Deliver(d, n, m_position);
    // The size must be known before PutHeader, and the index delivered first because the header
    // reuses its buffer.
    m_fileSize = m_position;
    n = PutHeader(d);
    // Overwrites the opening header at offset 0, so m_position is not advanced.
    Deliver(d, n, 0);
    return m_writeFailed ? FW_ERR_ARGUMENT : FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
