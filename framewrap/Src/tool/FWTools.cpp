// Provides size fields, checksums, start-code search, audio frame cutting and timing, and mappings
// between code and time formats. The splitters return a pointer into the caller's data and the
// offset to resume at, so a caller advances through the buffer call by call. MPEG audio durations
// come from the frame headers where these are usable, otherwise from the caller's record.
// FW_SOURCE_NAME is defined first because FW_LOG expands to it.
#define FW_SOURCE_NAME "Src/tool/FWTools"
#include "tool/FWTools.h"

#include <algorithm>
#include <ctime>
#include <cstring>

#include "tool/FWSupport.h"

namespace Tarvo {
namespace FrameWrap {

// Writes size in 7-bit groups, lowest first, with the top bit set on every byte but the first: 300
// becomes 2C 82. At most four bytes are written, so only the low 28 bits of size survive.
int put_size7(uint8_t* d, uint32_t size) {
    if (!d) return 0;
    int n = size < 128 ? 1 : size <= 16383 ? 2 : size < 2097152 ? 3 : 4;
    for (int i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>((size >> (7 * i)) & 0x7F);
        d[i] = i == 0 ? b : static_cast<uint8_t>(b + 0x80);
    }
    return n;
}

namespace {
struct CrcTable {
    uint32_t t[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
    }
};
const CrcTable g_crc;
}  // namespace

// Starts from all ones and inverts at the end, so empty input gives 0, the same as null.
uint32_t crc32(const uint8_t* data, uint32_t length) {
    if (!data) return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i) c = g_crc.t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

namespace {
// Folds the data as 32-bit words with op. A tail of one to three bytes is placed from the low byte
// up and padded with zeros, so a tail of 05 06 counts as 0x00000605.
template <typename Op>
uint32_t wordFold(const uint8_t* data, uint32_t length, Op op) {
    uint32_t acc = 0;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) acc = op(acc, rd_le32(data + i));
    if (i < length) {
        uint32_t w = 0;
        for (uint32_t k = 0; i + k < length; ++k) w |= uint32_t(data[i + k]) << (8 * k);
        acc = op(acc, w);
    }
    return acc;
}
}  // namespace

namespace {
struct MpegCrcTable {
    uint32_t v[256];
    MpegCrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            v[i] = c;
        }
    }
};
}  // namespace

// Unlike crc32 there is no final inversion: null and empty input both give 0xFFFFFFFF. The table
// is built on the first call.
uint32_t crc32_mpeg2(const uint8_t* data, uint32_t length) {
    static const MpegCrcTable table;
    uint32_t crc = 0xFFFFFFFFu;
    if (!data) return crc;
    for (uint32_t i = 0; i < length; ++i) crc = (crc << 8) ^ table.v[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// A code counts only if four bytes remain from its start, even a three-byte one. The four-byte
// form is tested first so that its last three bytes are not reported as a second code.
void find_start_codes_plain(const uint8_t* d, uint32_t n, bool threeByte, bool resumeFour,
                            std::vector<uint32_t>& out) {
    out.clear();
    for (uint32_t i = 0; n > 3 && i < n - 3;) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
            out.push_back(i);
            i += 4;
        } else if (threeByte && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            out.push_back(i);
            // resumeFour also passes over the byte behind a three-byte code. In 00 00 01 00 00 01
            // 65 the codes at 0 and 3 are found without it, but only the one at 0 with it.
            i += resumeFour ? 4 : 3;
        } else {
            ++i;
        }
    }
}

// Gives the same offsets as find_start_codes_plain for non-null data, but lets memchr jump from
// one 01 byte to the next and looks back for the zeros before it.
void find_start_codes(const uint8_t* d, uint32_t n, bool threeByte, bool resumeFour, std::vector<uint32_t>& out) {
    out.clear();
    if (!d || n < 4) return;
    const uint32_t last = n - 4;  // the highest offset a start code may begin at
    uint32_t i = 0;
    while (i <= last) {
        // The 01 byte of a code beginning at i or later lies at i + 2 or later.
        const void* hit = std::memchr(d + i + 2, 1, n - i - 2);
        if (!hit) break;
        uint32_t j = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - d);
        uint32_t at;
        bool four;
        // j >= i + 3 keeps the match from reaching back before i, into bytes the previous code has
        // used.
        if (j >= i + 3 && j - 3 <= last && d[j - 3] == 0 && d[j - 2] == 0 && d[j - 1] == 0) {
            at = j - 3;
            four = true;
        } else if (threeByte && j - 2 <= last && d[j - 2] == 0 && d[j - 1] == 0) {
            at = j - 2;
            four = false;
        } else {
            // No code begins between j - 2 and j: go on behind this 01 byte.
            i = j - 1;
            continue;
        }
        out.push_back(at);
        i = at + (four || resumeFour ? 4 : 3);
    }
}

uint32_t sum32(const uint8_t* data, uint32_t length) {
    if (!data) return 0;
    return wordFold(data, length, [](uint32_t a, uint32_t w) { return a + w; });
}

uint32_t xor32(const uint8_t* data, uint32_t length) {
    if (!data) return 0;
    return wordFold(data, length, [](uint32_t a, uint32_t w) { return a ^ w; });
}

uint8_t sum8(const uint8_t* data, uint32_t length) {
    if (!data) return 0;
    uint8_t s = 0;
    for (uint32_t i = 0; i < length; ++i) s = static_cast<uint8_t>(s + data[i]);
    return s;
}

uint16_t byte_swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t byte_swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
int bit_length(uint32_t v) {
    int n = 1;
    while (v >>= 1) ++n;
    return n;
}

// Finds the first complete ADTS frame, header included, and returns the offset just behind it.
// With no such frame the outputs stay null and 0 and the result is count, so a caller has nothing
// left to scan.
int32_t split_aac_frame(const uint8_t* data, int32_t count, const uint8_t** frame, int32_t* length) {
    if (frame) *frame = nullptr;
    if (length) *length = 0;
    if (!data || count <= 0) return count;
    for (int32_t i = 0; i + 7 <= count; ++i) {
        // The mask leaves bits 1 to 3 free, so F1 and F9 both match; the lowest bit must be set,
        // which in ADTS means a header without CRC.
        if (data[i] != 0xFF || (data[i + 1] & 0xF1) != 0xF1) continue;
        // The 13-bit length spans three bytes and includes the header: 80 2A 7F gives 0 + 336 + 3
        // = 339.
        int32_t len = ((data[i + 3] & 0x03) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5);
        if (len <= 7) {
            FW_LOG(2, "Find ADTS sync word, but length Field is %d, skip it.\n", len);
            continue;
        }
        // A frame that runs past the end stops the search instead of trying later sync words; the
        // 64-bit sum cannot overflow.
        if (static_cast<int64_t>(i) + len > count) return count;
        if (frame) *frame = data + i;
        if (length) *length = len;
        return i + len;
    }
    return count;
}

namespace {
bool isMpegAudioSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

// Length of the MPEG audio frame whose header is at p, or 0 when the header is not a
// usable one (reserved version, layer, bit rate or sample rate).
int32_t mpegAudioFrameLength(const uint8_t* p) {
    static const uint16_t kRates[3] = {44100, 48000, 32000};
    // In kbit/s, by version group, layer and header index. Index 15 is refused before the lookup,
    // so 15 columns suffice.
    static const uint16_t kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    int version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    int layerBits = (p[1] >> 1) & 3;  // 1 III, 2 II, 3 I
    int brIndex = p[2] >> 4;
    int srIndex = (p[2] >> 2) & 3;
    int padding = (p[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || brIndex == 0 || brIndex == 15 || srIndex == 3) return 0;
    int layer = 4 - layerBits;  // 1, 2, 3
    int lsf = version == 3 ? 0 : 1;
    int rate = kRates[srIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    int br = kBitrates[lsf][layer - 1][brIndex] * 1000;
    if (layer == 1) return (12 * br / rate + padding) * 4;
    // Lower-rate Layer III frames hold 576 samples, not 1152, hence 72 instead of 144.
    if (layer == 3 && lsf) return 72 * br / rate + padding;
    // FF FB 90 is MPEG-1 Layer III at 128 kbit/s and 44100 Hz without padding: 144 * 128000 /
    // 44100 = 417 bytes.
    return 144 * br / rate + padding;
}
}  // namespace

// Describes the first usable header without looking for a following frame to confirm it. out is
// left unchanged when the result is false.
bool mpeg_audio_header(const uint8_t* data, int32_t length, MpegAudioHeader* out) {
    if (!data || !out) return false;
    for (int32_t i = 0; i + 4 <= length; ++i) {
        const uint8_t* p = data + i;
        if (!isMpegAudioSync(p) || mpegAudioFrameLength(p) <= 0) continue;
        static const int32_t kRates[3] = {44100, 48000, 32000};
        int version = (p[1] >> 3) & 3;
        int layer = 4 - ((p[1] >> 1) & 3);
        out->mpeg1 = version == 3;
        out->sample_rate = kRates[(p[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        out->channels = (p[3] >> 6) == 3 ? 1 : 2;
        out->layer = layer;
        out->samples_per_frame = layer == 1 ? 384 : layer == 3 && version != 3 ? 576 : 1152;
        return true;
    }
    return false;
}

int32_t mpeg_audio_frame_length(const uint8_t* p) {
    return p && isMpegAudioSync(p) ? std::max<int32_t>(mpegAudioFrameLength(p), 0) : 0;
}

// The first sync word opens the frame. Its end comes from the header's length if that many bytes
// are present, else from the next sync word, else from the end of the data.
int32_t split_mpeg_audio_frame(const uint8_t* data, int32_t count, const uint8_t** frame,
                               int32_t* length) {
    if (frame) *frame = nullptr;
    if (length) *length = 0;
    if (!data || count < 4) return count;
    int32_t start = -1;
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (isMpegAudioSync(data + i)) {
            start = i;
            break;
        }
    }
    if (start < 0) return count;
    // A header that states its frame length is cut by that length, so that payload
    // bytes which happen to look like a sync word do not split the frame.
    if (start + 4 <= count) {
        int32_t len = mpegAudioFrameLength(data + start);
        if (len > 4 && static_cast<int64_t>(start) + len <= count) {
            if (frame) *frame = data + start;
            if (length) *length = len;
            return start + len;
        }
    }
    // Starts behind the 4-byte header, whose own bytes could pass for a sync word.
    for (int32_t j = start + 4; j + 1 < count; ++j) {
        if (isMpegAudioSync(data + j)) {
            if (frame) *frame = data + start;
            if (length) *length = j - start;
            return j;
        }
    }
    if (count - start > 4) {
        if (frame) *frame = data + start;
        if (length) *length = count - start;
    }
    return count;
}

int32_t split_audio_frame(const uint8_t* data, int32_t length, uint32_t encode_type,
                          const uint8_t** frame, int32_t* frame_length) {
    if (frame) *frame = nullptr;
    if (frame_length) *frame_length = 0;
    if (!data || length <= 0) return length;
    if (encode_type == FW_ENCODE_AAC) return split_aac_frame(data, length, frame, frame_length);
    if (is_mpeg_audio(encode_type)) return split_mpeg_audio_frame(data, length, frame, frame_length);
    if (frame) *frame = data;
    if (frame_length) *frame_length = length;
    return length;
}

// Steps from header to header by the length each states. A last frame cut off by the end still
// counts, since its length is not compared with what remains.
int32_t count_adts_frames(const uint8_t* data, int32_t length) {
    if (!data || length < 6) return 0;
    int32_t n = 0;
    int32_t i = 0;
    while (i + 5 < length) {
        if (data[i] == 0xFF && data[i + 1] == 0xF1) {
            int32_t len = ((data[i + 3] & 0x03) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5);
            if (len == 0) {
                // A zero length would keep i in place forever, so the sync bytes are passed over.
                i += 2;
            } else {
                ++n;
                i += len;
            }
        } else {
            ++i;
        }
    }
    return n;
}

int32_t mpeg_audio_bitrate(int32_t version_class, int32_t layer, int32_t index) {
    static const int32_t kV1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int32_t kV2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if (layer != 2 || index < 1 || index > 14) return 0;
    if (version_class == 1) return kV1[index];
    if (version_class == 2) return kV2[index];
    return 0;
}

// Counts Layer II frames, carrying the last known version and layer along so that a header with a
// reserved value can be read by what came before it. version_bits and layer_bits are written at
// sync candidates, counted or not, and keep the caller's values when there is none.
int32_t count_mpeg_audio_frames(const uint8_t* data, int32_t length, uint32_t sample_rate,
                                int32_t* version_bits, int32_t* layer_bits) {
    if (!data || sample_rate == 0) return 0;
    int32_t versionClass = 0;
    int32_t lastLayer = -1;
    int32_t n = 0;
    int64_t i = 0;
    while (i + 2 < length) {
        const uint8_t* p = data + i;
        if (!isMpegAudioSync(p)) {
            ++i;
            continue;
        }
        int32_t vb = (p[1] >> 3) & 3;
        if (version_bits) *version_bits = vb;
        if (vb == 0) {
            versionClass = 25;
            ++i;
            continue;
        }
        if (vb == 2) versionClass = 2;
        else if (vb == 3) versionClass = 1;
        else if (versionClass == 0 || versionClass == 25) {
            ++i;
            continue;
        }
        int32_t lb = (p[1] >> 1) & 3;
        if (layer_bits) *layer_bits = lb;
        if (lb == 1 || lb == 3) {
            lastLayer = lb;
            ++i;
            continue;
        }
        if (lb == 0 && lastLayer != 2) {
            lastLayer = lb;
            ++i;
            continue;
        }
        lastLayer = 2;
        int32_t br = mpeg_audio_bitrate(versionClass, 2, p[2] >> 4);
        if (br == 0) {
            ++i;
            continue;
        }
        ++n;
        // The length rests on the caller's sample_rate, not the header's: 192 kbit/s at 48000 Hz
        // gives 576 bytes.
        int64_t frameLen = static_cast<int64_t>(144u * static_cast<uint32_t>(br) * 1000u / sample_rate) +
                           ((p[2] >> 1) & 1);
        // At least one byte forward, so the loop ends even if a huge sample_rate makes the length
        // 0.
        i += frameLen > 0 ? frameLen : 1;
    }
    return n;
}

// Takes raw header bits, where layer 1 means Layer III and 3 means Layer I. The -1 that
// audio_frame_duration presets gives 0.
int32_t mpeg_audio_samples_per_frame(int32_t version_bits, int32_t layer_bits) {
    bool known = version_bits == 0 || version_bits == 2 || version_bits == 3;
    if (!known) return 0;
    if (layer_bits == 1) return version_bits == 3 ? 1152 : 576;
    if (layer_bits == 2) return 1152;
    if (layer_bits == 3) return 384;
    return 0;
}

namespace {
// Milliseconds of the MPEG audio frames (any layer) whose headers are valid, each at the
// rate its own header gives; 0 when there is none.
double mpegAudioMs(const uint8_t* data, uint32_t length) {
    if (!data) return 0.0;
    double ms = 0.0;
    uint32_t i = 0;
    while (i + 4 <= length) {
        MpegAudioHeader h{};
        int32_t len = isMpegAudioSync(data + i) ? mpegAudioFrameLength(data + i) : 0;
        if (len <= 0 || !mpeg_audio_header(data + i, 4, &h)) {
            ++i;
            continue;
        }
        // 1152 samples at 44100 Hz add 26.12 ms, in full even when the frame's end lies beyond the
        // data.
        ms += h.samples_per_frame * 1000.0 / h.sample_rate;
        i += static_cast<uint32_t>(len);
    }
    return ms;
}
}  // namespace

double audio_frame_duration(const FW_FRAME_INFO* f) {
    if (!f) return 0.0;
    // MPEG audio headers give each frame's rate and length: Layer III frames count too, and
    // a record's wrong rate does not stretch the time.
    if (is_mpeg_audio(f->encode_type)) {
        double ms = mpegAudioMs(f->frame_pointer, f->frame_size);
        if (ms > 0.0) return ms;
    }
    if (f->sample_rate == 0) return 0.0;
    switch (f->encode_type) {
    case FW_ENCODE_MPEG_AUDIO: {
        int32_t vb = -1, lb = -1;
        int32_t n = count_mpeg_audio_frames(f->frame_pointer, static_cast<int32_t>(f->frame_size),
                                            f->sample_rate, &vb, &lb);
        uint32_t num = static_cast<uint32_t>(mpeg_audio_samples_per_frame(vb, lb)) *
                       static_cast<uint32_t>(n) * 1000u;
        return static_cast<double>(num) / f->sample_rate;
    }
    case FW_ENCODE_AAC: {
        // 1024 samples per frame times 1000 for milliseconds: two frames at 48000 Hz give 2048000
        // / 48000 = 42.67 ms.
        uint32_t num = static_cast<uint32_t>(count_adts_frames(f->frame_pointer,
                                                               static_cast<int32_t>(f->frame_size))) *
                       1024000u;
        return static_cast<double>(num) / f->sample_rate;
    }
    case FW_ENCODE_PCM_7:
    case FW_ENCODE_PCM: {
        // Bytes per second: 2 channels of 16 bits at 48000 Hz make 192000, so 3840 bytes last 20
        // ms.
        uint32_t div = (f->channels * f->bits_per_sample * f->sample_rate) / 8;
        if (div == 0) return 0.0;
        return static_cast<double>(f->frame_size * 1000u) / div;
    }
    case FW_ENCODE_G711_ALAW:
    case FW_ENCODE_G711_ULAW: {
        uint32_t div = f->channels * f->sample_rate;
        if (div == 0) return 0.0;
        return static_cast<double>(f->frame_size * 1000u) / div;
    }
    default:
        return 0.0;
    }
}

uint16_t wave_format_tag(uint32_t e) {
    switch (e) {
    case 7: return 0x0001;
    case 8: return 0x0044;
    case 10: return 0x0007;
    case 11: return 0x0040;
    case 13: return 0x0002;
    case 14: return 0x0006;
    case 15: return 0x4201;
    case 16: return 0x0001;
    case 22: return 0x0007;
    case 23: return 0x0014;
    case 26: return 0x00FF;
    case 31: return 0x0050;
    case 33: return 0x0055;
    default: return 0;
    }
}

// From the low bit up: 6 bits of seconds, 6 minutes, 5 hours, 5 day, 4 month, 6 years since 2000.
// 2024-03-05 06:07:08 packs to 0x60CA61C8. With the year on top, values sort by time from 2000
// through 2063.
uint32_t pack_date_time(const struct tm& t) {
    uint32_t year = static_cast<uint32_t>(t.tm_year + 1900 - 2000) & 63u;
    return (static_cast<uint32_t>(t.tm_sec) & 63u) | ((static_cast<uint32_t>(t.tm_min) & 63u) << 6) |
           ((static_cast<uint32_t>(t.tm_hour) & 31u) << 12) |
           ((static_cast<uint32_t>(t.tm_mday) & 31u) << 17) |
           ((static_cast<uint32_t>(t.tm_mon + 1) & 15u) << 22) | (year << 26);
}

// A time of 0 stands for now. The result 0 means that the conversion failed, as a real date has a
// day of at least 1.
uint32_t klav_date_time(int64_t t) {
    if (t == 0) t = fwTimeNow();
    struct tm local {};
    if (!fwLocalTime(t, &local)) return 0;
    return pack_date_time(local);
}

// MP4 time starts in 1904, 2082844800 seconds before 1970. The cast keeps the low 32 bits.
uint32_t mp4_time_now() {
    return static_cast<uint32_t>(static_cast<uint64_t>(fwTimeNow() + 2082844800LL));
}

uint32_t frame_type_from_map(int64_t v) {
    switch (v) {
    case 'V': return 1;
    case 'A': return 2;
    case 'X': return 3;
    default: return 0;
    }
}

uint32_t sub_type_from_map(int64_t v) {
    switch (v) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 9: return 8;
    case 25: return 18;
    case 26: return 19;
    case 27: return 20;
    default: return 21;
    }
}

// Several inputs lead to one type, such as 4 and 25 to 11, so the mapping has no inverse. Unmapped
// values, 32 among them, give 0.
uint32_t encode_type_from_map(int64_t v) {
    switch (v) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 11;
    case 5: return 12;
    case 6: return 9;
    case 7: return 35;
    case 13: return 129;
    default:
        if (v >= 21 && v <= 30) return static_cast<uint32_t>(v - 14);  // 21 -> 7 ... 30 -> 16
        if (v == 31) return 22;
        if (v >= 33 && v <= 41) return static_cast<uint32_t>(v - 7);   // 33 -> 26 ... 41 -> 34
        return 0;
    }
}

}  // namespace FrameWrap
}  // namespace Tarvo
