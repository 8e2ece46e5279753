// Wraps frames into packets of a 24-byte header, extension items, the payload in up to three
// pieces and an 8-byte tail. Both InputData overloads call Build, which picks BuildVideo,
// BuildAudio or BuildData; these choose the payload, add items and end in Finish, which needs all
// lengths settled. After Deliver, Commit moves the sequence counter, so a frame that fails on the
// way uses up no number. Later frames depend on what earlier ones left behind: picture size, rate,
// stored time and last derived video time. WriteHeader and SetEncryptType affect only frames that
// come after them.
#define FW_SOURCE_NAME "Src/kavpacket/KavPacket"
#include "kavpacket/KavPacket.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "framesift/KlavItems.h"
#include "framewrap/KeyCheckTag.h"

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

// The extension item table shared with the parser's readers.
namespace items = Tarvo::KlavItems;

namespace {
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{4, {}}, {1, {}}, {12, {}}, {3, {}},
                                         {9, {}}, {35, {}}, {129, {}}, {11, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{14, {}}, {22, {}}, {26, {}}, {31, {}}, {16, {}},
                                         {11, {}}, {34, {}}, {25, {}}, {30, {}}, {29, {}},
                                         {28, {}}, {27, {}}, {8, {}}, {32, {}}, {33, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}, {3, {}},
                                           {6, {}}, {7, {}}, {13, {}}, {4, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {31, {}}, {33, {}}, {38, {}}, {30, {}},
                                           {25, {}}, {41, {}}, {32, {}}, {37, {}}, {36, {}},
                                           {35, {}}, {34, {}}, {22, {}}, {39, {}}, {40, {}}};

bool isKeySubType(uint32_t s) { return s == 0 || s == 18 || s == 20; }
}  // namespace

CKavPacket::CKavPacket(int32_t t, const FW_CREATE_PARAM* param)
    : CPackage(t, param), m_storedTime(fwTimeNow()) {}

CKavPacket::~CKavPacket() = default;

// 0 stands for an encoding that has no codec byte, and IsFrameSupported refuses video on it, so a
// new encoding must be added here to be accepted.
uint8_t CKavPacket::VideoCodecByte(uint32_t e) {
    switch (e) {
    case FW_ENCODE_MPEG4: return 1;
    case FW_ENCODE_H264_2: return 2;
    case FW_ENCODE_MJPEG: return 5;
    case FW_ENCODE_H264: return 8;
    case FW_ENCODE_MPEG2: return 9;
    case FW_ENCODE_SVAC: return 11;
    case FW_ENCODE_H265: return 12;
    case FW_ENCODE_SVAC2: return 15;
    case FW_ENCODE_H263: return 13;
    case FW_ENCODE_PRIVATE_VIDEO: return 14;
    default: return 0;
    }
}

// The position in the table is the value written: 16000 gives 4. An unknown rate gives 0, the same
// as a rate of 0.
uint8_t CKavPacket::SampleRateIndex(uint32_t rate) {
    static const uint32_t kRates[] = {0, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
    for (uint8_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
        if (kRates[i] == rate) return i;
    return 0;
}

uint8_t CKavPacket::BitRateIndex(uint32_t rate) {
    // Not in rising order: the position is the value written, so 64000 gives 10, and entries must
    // not be sorted or inserted in the middle.
    static const uint32_t kRates[] = {0,      16000,  32000,  5300,   6300,   8000,   24000,  40000,
                                      48000,  56000,  64000,  80000,  96000,  112000, 128000, 144000,
                                      160000, 192000, 224000, 256000, 320000, 384000};
    for (uint8_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
        if (kRates[i] == rate) return i;
    return 0;
}

int32_t CKavPacket::WriteHeader(const FW_HEADER_INFO* info, int32_t) {
    if (!info) return FW_ERR_NULL;
    if (info->use_system_time) m_useSystemTime = true;
    if (info->sync_time_scale) m_syncTimeScale = info->sync_time_scale;
    if (info->osd_reserve) {
        m_osdReserve = true;
        m_osdReserveLen = info->osd_reserve_len;
    }
    // check_type counts from 1 so that 0 can mean not given: 1 selects the sum, 2 the XOR and 3
    // the CRC.
    if (info->check_type) m_checkKind = static_cast<uint8_t>(info->check_type - 1);
    if (info->no_check == 1) m_noCheck = true;
    return FW_OK;
}

bool CKavPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f) return false;
    switch (f->frame_type) {
    case FW_FRAME_VIDEO: return VideoCodecByte(f->encode_type) != 0;
    case FW_FRAME_AUDIO: return f->encode_type != FW_ENCODE_NONE;
    case FW_FRAME_PRIVATE: return true;
    default: return false;
    }
}

int32_t CKavPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoC, 8, kAudioC, 15, list, count, FW_SOURCE_NAME);
}

int32_t CKavPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoCPP, 8, kAudioCPP, 15, list, count, FW_SOURCE_NAME);
}

int32_t CKavPacket::SetEncryptType(int32_t t, const char* key, int32_t key_length) {
    // Dropped first, so a call without a key turns encryption off, and so does a call with a key
    // and a type other than 0.
    m_encrypt.reset();
    if (key && key_length != 0) {
        if (t != 0) return FW_ERR_ARGUMENT;
        auto aes = std::unique_ptr<CAes>(new (std::nothrow) CAes());
        if (aes && aes->SetKey(key, static_cast<unsigned>(key_length))) m_encrypt = std::move(aes);
        m_encryptKind = 0;
        // The key's MD5 as 32 upper-case hex digits is what AddCommonItems feeds into the key
        // check item. Each snprintf adds a terminator that the next one overwrites, so
        // m_keyCheckHex needs 33 bytes.
        unsigned char digest[16];
        unsigned int n = 0;
        EVP_Digest(key, static_cast<size_t>(key_length), digest, &n, EVP_md5(), nullptr);
        for (int i = 0; i < 16; ++i) std::snprintf(m_keyCheckHex + 2 * i, 3, "%02X", digest[i]);
    }
    return FW_OK;
}

void CKavPacket::SetPlainPayload(const FW_FRAME_INFO* f, Frame& out) {
    out.piece[0] = f->frame_pointer;
    out.pieceLen[0] = f->frame_size;
}

// The bytes before encrypt_offset stay in the clear, the whole 16-byte blocks of the
// range are replaced by their cipher text in place, and the rest follows unchanged.
bool CKavPacket::EncryptPayload(const FW_FRAME_INFO* f, Frame& out) {
    // False means nothing was laid out, and the caller then uses SetPlainPayload; this covers no
    // key, an offset past the frame, a range shorter than one block and lack of memory.
    if (!m_encrypt) return false;
    uint32_t offset = f->encrypt_offset;
    if (offset >= f->frame_size) return false;
    uint32_t length = f->encrypt_length;
    // Compared by subtraction, since offset + length could wrap in 32 bits. A 100-byte frame with
    // offset 10 and length 50 has 48 bytes encrypted and goes out as pieces of 10, 48 and 42.
    if (length > f->frame_size - offset) length = f->frame_size - offset;
    uint32_t whole = length & ~15u;
    if (whole == 0) return false;
    try {
        if (m_cipher.size() < whole) m_cipher.resize(whole < 10240 ? 10240 : whole);
    } catch (const std::bad_alloc&) {
        return false;
    }
    unsigned written = static_cast<unsigned>(m_cipher.size());
    if (!m_encrypt->Encrypt(reinterpret_cast<const char*>(f->frame_pointer + offset), length,
                            m_cipher.data(), &written))
        return false;
    // The pieces are borrowed from the caller's frame and from m_cipher, so they must be written
    // out before the next frame is encrypted.
    out.piece[0] = f->frame_pointer;
    out.pieceLen[0] = offset;
    out.piece[1] = m_cipher.data();
    out.pieceLen[1] = written;
    out.piece[2] = f->frame_pointer + offset + written;
    out.pieceLen[2] = f->frame_size - offset - written;
    return true;
}

// Appends the optional items shared by the three frame kinds. Room is asked before an item is
// written, and one that does not fit is left out while the later ones are still tried.
void CKavPacket::AddCommonItems(const FW_FRAME_INFO* f, bool video, bool encrypted, Frame& out) {
    uint8_t* e = out.ext;
    uint32_t& n = out.extLen;
    if (!m_noCheck && Room(out, 8)) {
        uint32_t value = 0;
        // Reckoned over the caller's plain frame, not the cipher text, so a reader must decrypt
        // before comparing.
        if (m_checkKind == 0) value = sum32(f->frame_pointer, f->frame_size);
        else if (m_checkKind == 1) value = xor32(f->frame_pointer, f->frame_size);
        else if (m_checkKind == 2) value = crc32(f->frame_pointer, f->frame_size);
        e[n] = items::kCheck;
        put_le32(e + n + 1, value);
        e[n + 5] = 0;
        e[n + 6] = 0;
        e[n + 7] = m_checkKind;
        n += 8;
    }
    if (encrypted && Room(out, 8)) {
        e[n] = items::kEncryptRange;
        e[n + 1] = m_encryptKind;
        put_le16(e + n + 2, f->encrypt_offset);
        // The number of bytes actually encrypted, in all four length bytes.
        put_le32(e + n + 4, out.pieceLen[1]);
        n += 8;
    }
    if (encrypted && Room(out, 8)) {
        // Key check: lets a reader tell a wrong key from a damaged frame.
        const uint8_t w0 = static_cast<uint8_t>(f->frame_size), w1 = static_cast<uint8_t>(f->frame_size >> 8);
        // The low 16 bits of the frame size go into the check value and are stored between its two
        // halves, so that a reader can repeat the calculation with its own key.
        const uint32_t check = KeyCheck::KeyCheckValue(m_keyCheckHex, w0, w1);
        e[n] = items::kKeyCheck;
        e[n + 1] = 8;
        put_le16(e + n + 2, static_cast<uint16_t>(check));
        e[n + 4] = w0;
        e[n + 5] = w1;
        put_le16(e + n + 6, static_cast<uint16_t>(check >> 16));
        n += 8;
    }
    if (f->has_blocks && f->blocks) {
        // Multiplied in 64 bits and held against kExtAreaMax before the narrowing to 32, so a
        // large grid cannot pass as a small one. Two by three blocks need 8 + 16 * 6 = 104 bytes.
        uint64_t blocks = static_cast<uint64_t>(f->n_slice) * f->m_slice;
        uint64_t need = 8 + 16 * blocks;
        if (need <= kExtAreaMax && Room(out, static_cast<uint32_t>(need))) {
            e[n] = items::kBlocks;
            e[n + 1] = static_cast<uint8_t>(f->n_slice);
            e[n + 2] = static_cast<uint8_t>(f->m_slice);
            put_le16(e + n + 3, m_vWidth);
            put_le16(e + n + 5, m_vHeight);
            e[n + 7] = 0;
            for (uint64_t i = 0; i < blocks; ++i) {
                uint8_t* b = e + n + 8 + 16 * i;
                const FW_BLOCK_INFO& bi = f->blocks[i];
                put_le16(b, bi.left);
                put_le16(b + 2, bi.top);
                put_le16(b + 4, bi.right);
                put_le16(b + 6, bi.bottom);
                put_le32(b + 8, bi.data_offset);
                put_le32(b + 12, bi.reserved);
            }
            n += static_cast<uint32_t>(need);
        }
    }
    if (f->rotation_angle && f->frame_sub_type == 0 && Room(out, 4)) {
        e[n] = items::kRotation;
        e[n + 1] = static_cast<uint8_t>(f->rotation_angle);
        e[n + 2] = 0;
        e[n + 3] = 0;
        n += 4;
    }
    if (f->company_type && Room(out, 8)) {
        e[n] = items::kCompany;
        e[n + 1] = 0;
        put_le16(e + n + 2, f->company_type);
        put_le16(e + n + 4, f->stream_header_len);
        e[n + 6] = 0;
        e[n + 7] = 0;
        n += 8;
    }
    if (f->audio_total_channels > 1 && Room(out, 4)) {
        e[n] = items::kAudioChannels;
        e[n + 1] = f->audio_total_channels;
        e[n + 2] = f->audio_channel_index;
        e[n + 3] = 0;
        n += 4;
    }
    if (f->svc_all_levels && Room(out, 4)) {
        e[n] = items::kSvc;
        e[n + 1] = f->svc_all_levels;
        e[n + 2] = f->svc_level_order;
        e[n + 3] = 0;
        n += 4;
    }
    // Two bytes of item head are followed by zeros up to the reserved length: a length of 20
    // leaves 18 zero bytes. Below 3 there would be no byte to reserve.
    if (video && m_osdReserve && m_osdReserveLen >= 3) {
        uint32_t s = f->frame_sub_type;
        bool key = f->encode_type == FW_ENCODE_MJPEG || s == 0 || s == 18 || s == 19 || s == 20;
        if (key && Room(out, m_osdReserveLen)) {
            e[n] = items::kOsdReserve;
            e[n + 1] = m_osdReserveLen;
            std::memset(e + n + 2, 0, m_osdReserveLen - 2u);
            n += m_osdReserveLen;
        }
    }
}

// Fills header and tail from the finished pieces, so it must come after the payload and the last
// item. With 12 bytes of items and 1000 of payload the total is 24 + 12 + 1000 + 8 = 1044.
void CKavPacket::Finish(uint8_t typeByte, uint8_t byte5, uint32_t seq, uint32_t dateTime, uint32_t ts,
                        const FW_FRAME_INFO*, Frame& out) {
    uint8_t* h = out.header;
    std::memcpy(h, "KLAV", 4);
    h[4] = typeByte;
    h[5] = byte5;
    h[6] = 1;
    h[7] = 0;
    uint32_t payload = out.pieceLen[0] + out.pieceLen[1] + out.pieceLen[2];
    out.total = 24 + out.extLen + payload + 8;
    put_le32(h + 8, seq);
    put_le32(h + 12, out.total);
    put_le32(h + 16, dateTime);
    // Only the low 16 bits are stored: 70000 becomes 4464.
    put_le16(h + 20, ts & 0xFFFF);
    h[22] = static_cast<uint8_t>(out.extLen);
    // Sums the 23 bytes before it, so it must stay the last header write.
    h[23] = sum8(h, 23);
    std::memcpy(out.tail, "klav", 4);
    // Repeats the total, so that the packet's start can be found from its end.
    put_le32(out.tail + 4, out.total);
}

int32_t CKavPacket::BuildVideo(const FW_FRAME_INFO* f, Frame& out) {
    uint32_t sub = f->frame_sub_type;
    // These subtypes refresh the picture values that later frames lean on. Until one has come,
    // other pictures are refused, as the codec, size and rate to describe them are not yet known.
    if (sub == 0 || sub == 8 || sub == 18 || sub == 20) {
        m_vEncode = f->encode_type;
        m_vDeinterlace = f->deinterlace;
        m_vWidth = f->width;
        m_vHeight = f->height;
        m_vRate = f->frame_rate;
        m_videoKnown = true;
    }
    if (!m_videoKnown) return FW_ERR_ARGUMENT;
    bool encrypted = EncryptPayload(f, out);
    if (!encrypted) SetPlainPayload(f, out);

    uint8_t typeByte;
    if (f->encode_type == FW_ENCODE_MJPEG) typeByte = 0xFB;
    else if (isKeySubType(sub)) typeByte = 0xFD;
    else if (sub == 1 || sub == 19) typeByte = 0xFC;
    else if (sub == 2) typeByte = 0xFE;
    else typeByte = 0x00;
    // Tells apart subtypes that share a type byte: 0, 18 and 20 are all 0xFD, and get 0, 1 and 2
    // here.
    uint8_t byte5 = (sub == 18 || sub == 19) ? 1 : sub == 20 ? 2 : 0;

    uint8_t* e = out.ext;
    uint32_t& n = out.extLen;
    auto pictureSize = [&]() {
        if (!Room(out, 8)) return;
        uint8_t scan = static_cast<uint8_t>(2 - m_vDeinterlace);
        // The short item holds the size in units of 8 in one byte per side, so it serves multiples
        // of 8 up to 2040: 1920 x 1080 becomes 240 and 135. Other sizes take the long item. Room
        // is asked for 8 bytes in both cases.
        if (m_vWidth % 8 || m_vHeight % 8 || m_vWidth >= 2048 || m_vHeight >= 2048) {
            e[n] = items::kPictureSize;
            e[n + 1] = scan;
            e[n + 2] = 0;
            e[n + 3] = 0;
            put_le16(e + n + 4, m_vWidth);
            put_le16(e + n + 6, m_vHeight);
            n += 8;
        } else {
            e[n] = items::kPicture;
            e[n + 1] = scan;
            e[n + 2] = static_cast<uint8_t>(m_vWidth / 8);
            e[n + 3] = static_cast<uint8_t>(m_vHeight / 8);
            n += 4;
        }
    };
    auto rateItem = [&](uint32_t rate) {
        if (!Room(out, 4)) return;
        e[n] = items::kVideoCodec;
        e[n + 1] = 0;
        e[n + 2] = VideoCodecByte(m_vEncode);
        e[n + 3] = static_cast<uint8_t>(rate);
        n += 4;
    };
    // Pictures of subtype 1 or 2 carry a rate only when it differs from the remembered one.
    // m_vRate is left as it is, so such frames go on carrying the item until a refresh brings the
    // two together.
    if ((sub == 1 || sub == 2) && f->frame_rate != m_vRate) {
        rateItem(f->frame_rate);
    } else if (f->encode_type == FW_ENCODE_MJPEG || isKeySubType(sub)) {
        pictureSize();
        rateItem(m_vRate);
        if (f->fisheye_install_style && Room(out, 16)) {
            uint8_t* p = e + n;
            std::memset(p, 0, 16);
            p[0] = items::kFisheye;
            p[3] = f->fisheye_install_style;
            p[8] = items::kFisheyeCircle;
            p[9] = f->fisheye_correct_mode;
            put_le16(p + 10, f->fisheye_circle_x);
            put_le16(p + 12, f->fisheye_circle_y);
            put_le16(p + 14, f->fisheye_radius);
            n += 16;
        }
    } else if (sub == 19) {
        pictureSize();
        rateItem(f->frame_rate);
    }
    AddCommonItems(f, true, encrypted, out);

    // A frame_seq of 0 means "no number": the counter gives one. A caller that numbers its
    // pictures from 0 thus gets the counter's number for its first picture, and its next
    // number would repeat it: a picture with a repeated number is refused by players as out
    // of sequence, and so are the pictures after it up to the next key frame. A caller's
    // number that repeats the one the counter gave the picture before moves the caller's
    // numbers up by one from then on, so that the numbers written keep rising by one.
    uint32_t shift = m_videoSeqShift;
    // The shift is worked out in a local and stored by Commit, so a failed frame does not move it.
    // With the counter at 1, caller numbers 0, 1, 2 become 1, 2, 3: the first takes the counter's
    // 1, then the caller's 1 repeats it and raises the shift to 1.
    if (f->frame_seq != 0 && m_videoSeqCounted && f->frame_seq + shift == m_videoSeq - 1) ++shift;
    uint32_t seq = f->frame_seq ? f->frame_seq + shift : m_videoSeq;
    uint32_t ts;
    if (f->timestamp) {
        ts = f->timestamp;
    } else if (m_vRate) {
        // Derived from the number: 26 at 25 frames per second gives 1000 ms. The value is kept for
        // sound and private frames that bring no time of their own; cutting it to 16 bits loses
        // nothing in the packet, as the header stores no more.
        m_lastVideoTs = static_cast<uint16_t>((static_cast<uint64_t>(seq - 1) * 1000u) / m_vRate);
        ts = m_lastVideoTs;
    } else {
        ts = 0;
    }
    uint32_t dateTime;
    if (m_useSystemTime || f->utc_time == 0) {
        m_storedTime = fwTimeNow();
        dateTime = klav_date_time(m_storedTime);
    } else {
        dateTime = klav_date_time(f->utc_time);
    }
    m_videoWritten = true;
    Finish(typeByte, byte5, seq, dateTime, ts, f, out);

    FW_PACKET_FRAME_INFO& c = out.context;
    c.valid = 1;
    c.frame_type = f->frame_type;
    c.frame_sub_type = sub;
    c.pts = c.dts = f->timestamp;
    c.media_valid = 1;
    c.encode_type = f->encode_type;
    c.width = f->width;
    c.height = f->height;
    c.rate = f->frame_rate;
    m_pending = Pending::Video;
    m_pendingSeq = seq;
    m_pendingShift = shift;
    m_pendingCounted = f->frame_seq == 0;
    return FW_OK;
}

int32_t CKavPacket::BuildAudio(const FW_FRAME_INFO* f, Frame& out) {
    m_aEncode = f->encode_type;
    m_aChannels = f->channels;
    m_aRate = f->sample_rate;
    m_aBits = f->bits_per_sample;
    m_aBitrate = f->bitrate;
    bool encrypted = EncryptPayload(f, out);
    if (!encrypted) SetPlainPayload(f, out);

    uint8_t* e = out.ext;
    uint32_t& n = out.extLen;
    uint8_t rateIndex = SampleRateIndex(m_aRate);
    if (Room(out, 4)) {
        e[n] = items::kAudio;
        e[n + 1] = static_cast<uint8_t>(m_aChannels);
        // Encoding 22 is written as 10 in this item only; the extended item below carries 22
        // itself.
        e[n + 2] = static_cast<uint8_t>(m_aEncode == 22 ? 10 : m_aEncode);
        e[n + 3] = rateIndex;
        n += 4;
    }
    if (m_aBitrate && Room(out, 8)) {
        e[n] = items::kAudioEx;
        e[n + 1] = 8;
        e[n + 2] = static_cast<uint8_t>(m_aChannels);
        e[n + 3] = static_cast<uint8_t>(m_aEncode);
        e[n + 4] = rateIndex;
        e[n + 5] = BitRateIndex(m_aBitrate);
        e[n + 6] = 0;
        e[n + 7] = 0;
        n += 8;
    }
    AddCommonItems(f, false, encrypted, out);

    uint32_t ts = f->timestamp ? f->timestamp : m_lastVideoTs;
    uint32_t seq = f->frame_seq ? f->frame_seq : m_audioSeq;
    uint32_t dateTime;
    if (m_useSystemTime || f->utc_time == 0) {
        // Once a picture has been built, sound without a time reuses the stored one instead of
        // reading the clock.
        if (!m_videoWritten) m_storedTime = fwTimeNow();
        dateTime = klav_date_time(m_storedTime);
    } else {
        dateTime = klav_date_time(f->utc_time);
    }
    Finish(0xF0, 0, seq, dateTime, ts, f, out);

    FW_PACKET_FRAME_INFO& c = out.context;
    c.valid = 1;
    c.frame_type = f->frame_type;
    c.frame_sub_type = f->frame_sub_type;
    c.pts = c.dts = f->timestamp;
    c.media_valid = 1;
    c.encode_type = f->encode_type;
    // For sound the picture fields are reused: width is the channel count, height the bits per
    // sample and rate the sample rate.
    c.width = f->channels;
    c.height = f->bits_per_sample;
    c.rate = f->sample_rate;
    c.bitrate = f->bitrate;
    m_pending = Pending::Audio;
    m_pendingSeq = seq;
    return FW_OK;
}

int32_t CKavPacket::BuildData(const FW_FRAME_INFO* f, Frame& out) {
    SetPlainPayload(f, out);
    // Private data goes out in the clear even when a key is set, so no encryption items are asked
    // for.
    AddCommonItems(f, false, false, out);
    uint32_t ts = f->timestamp ? f->timestamp : m_lastVideoTs;
    uint32_t seq = f->frame_seq ? f->frame_seq : m_dataSeq;
    uint32_t dateTime = klav_date_time(f->utc_time ? static_cast<int64_t>(f->utc_time) : m_storedTime);
    Finish(0xF1, static_cast<uint8_t>(f->frame_sub_type), seq, dateTime, ts, f, out);
    m_pending = Pending::Data;
    m_pendingSeq = seq;
    return FW_OK;
}

int32_t CKavPacket::Build(const FW_FRAME_INFO* f, Frame& out) {
    if (!f || !f->frame_pointer || f->frame_size == 0) return FW_ERR_ARGUMENT;
    // The total length, header to tail, must fit its 32-bit field.
    if (f->frame_size > 0xFFFFFFFFu - (24u + kExtAreaMax + 8u)) return FW_ERR_ARGUMENT;
    out.extLen = 0;
    std::memset(&out.context, 0, sizeof out.context);
    // Cleared so that a frame refused below leaves nothing for Commit to apply.
    m_pending = Pending::None;
    switch (f->frame_type) {
    case FW_FRAME_VIDEO: return BuildVideo(f, out);
    case FW_FRAME_AUDIO: return BuildAudio(f, out);
    case FW_FRAME_PRIVATE: return BuildData(f, out);
    default: return FW_ERR_ARGUMENT;
    }
}

// A number given by the caller moves the counter as well: after 100, a frame without a number gets
// 101. The three kinds of frame count separately.
void CKavPacket::Commit(const FW_FRAME_INFO*) {
    switch (m_pending) {
    case Pending::Video:
        m_videoSeq = m_pendingSeq + 1;
        m_videoSeqShift = m_pendingShift;
        m_videoSeqCounted = m_pendingCounted;
        break;
    case Pending::Audio: m_audioSeq = m_pendingSeq + 1; break;
    case Pending::Data: m_dataSeq = m_pendingSeq + 1; break;
    case Pending::None: break;
    }
    m_pending = Pending::None;
}

void CKavPacket::Deliver(uint8_t* data, uint32_t length, FW_PACKET_FRAME_INFO* context) {
    FW_PACKET_INFO info{};
    info.size = sizeof(FW_PACKET_INFO);
    info.data = data;
    info.length = length;
    info.seek_origin = 1;
    // One callback at most gets the packet, and the one that also takes the context is preferred;
    // with neither set the packet is dropped without an error.
    if (packet_callback) packet_callback(&info, context, user);
    else if (data_callback) data_callback(&info, user);
}

int32_t CKavPacket::InputData(FW_FRAME_INFO* f, void*) {
    if (!IsFrameSupported(f)) return f ? 5 : 3;
    m_buffer.Reset();
    Frame fr;
    int32_t rc = Build(f, fr);
    if (rc != 0) return rc;
    // The writes run in packet order, and the first that returns non-zero stops the rest. Leaving
    // without Commit keeps the counters where they were, and the next Build clears the pending
    // number.
    int w = m_buffer.Write(fr.header, 24);
    if (w == 0 && fr.extLen) w = m_buffer.Write(fr.ext, fr.extLen);
    for (int i = 0; i < 3 && w == 0; ++i)
        if (fr.pieceLen[i]) w = m_buffer.Write(fr.piece[i], fr.pieceLen[i]);
    if (w == 0) w = m_buffer.Write(fr.tail, 8);
    if (w != 0) return FW_ERR_MEMORY;
    Deliver(m_buffer.data, m_buffer.size, &fr.context);
    Commit(f);
    return FW_OK;
}

// Builds the packet in the caller's buffer instead of m_buffer, yet still hands it to the
// callback. When Build refuses the frame or it does not fit, out is resized to 0 so that old
// content is not taken for a packet.
int32_t CKavPacket::InputData(FW_FRAME_INFO* f, CPacket& out) {
    if (!IsFrameSupported(f)) return f ? 5 : 3;
    Frame fr;
    int32_t rc = Build(f, fr);
    if (rc != 0) {
        out.resize(0);
        return rc;
    }
    // The packet must be able to hold the whole frame.
    if (!out.valid() || !out.resize(fr.total)) {
        out.resize(0);
        m_pending = Pending::None;
        return FW_ERR_ARGUMENT;
    }
    uint8_t* p = out.getBuffer();
    uint32_t pos = 0;
    std::memcpy(p, fr.header, 24);
    pos = 24;
    if (fr.extLen) std::memcpy(p + pos, fr.ext, fr.extLen);
    pos += fr.extLen;
    for (int i = 0; i < 3; ++i) {
        if (fr.pieceLen[i]) std::memcpy(p + pos, fr.piece[i], fr.pieceLen[i]);
        pos += fr.pieceLen[i];
    }
    std::memcpy(p + pos, fr.tail, 8);
    Deliver(p, fr.total, &fr.context);
    Commit(f);
    return FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
