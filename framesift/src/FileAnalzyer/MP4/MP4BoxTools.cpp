/*
 * Supplies the MP4 analyzer with its lookups: finding a box by its type letters, describing an AAC
 * frame with an ADTS header, and turning format codes into encode types. The functions keep no
 * state and work on the caller's bytes alone. The code tables and the switches share one set of
 * encode type numbers, with 0 for a code they do not list.
 */
#include "FileAnalzyer/MP4/MP4BoxTools.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

int64_t FindMP4Box(const char* type, const uint8_t* bytes, int64_t length)
{
    if (!type || !bytes) return -1;
    const uint8_t* t = reinterpret_cast<const uint8_t*>(type);
    // Tests each offset rather than stepping from box to box, so the same four letters inside a
    // payload match as well. Fewer than four bytes give -1.
    for (int64_t i = 0; i < length - 3; ++i)
        if (bytes[i] == t[0] && bytes[i + 1] == t[1] && bytes[i + 2] == t[2] && bytes[i + 3] == t[3]) return i - 4;
    return -1;
}

int64_t FindMP4BoxFrom(const char* type, const uint8_t* bytes, int64_t length, int64_t from)
{
    if (!bytes || from < 0 || from >= length) return -1;
    const int64_t r = FindMP4Box(type, bytes + from, length - from);
    // A type found within the first four bytes after from has its size field before from, and
    // counts as not found: with from 100 and the type at 102, r is -2 and the result -1.
    return r < 0 ? -1 : from + r;
}

int BuildADTSHeader(const uint8_t* config, int configLength, int frameLength, uint8_t out[7])
{
    if (!config || configLength < 2) return -1;
    // The header's 13-bit length counts itself: longer frames cannot be described.
    const int64_t total = static_cast<int64_t>(frameLength) + 7;
    if (frameLength < 0 || total > 0x1FFF) return -1;
    const uint8_t c0 = config[0], c1 = config[1];
    // ADTS stores the object type less one. For config 12 10 the object type is 2, so profile is
    // 1, freq is 4 and channels is 2.
    const unsigned profile = ((c0 >> 3) - 1) & 3;
    const unsigned freq = ((c0 << 1) & 0xF) | (c1 >> 7);
    const unsigned channels = (c1 >> 3) & 0xF;
    const unsigned length = static_cast<unsigned>(total);
    out[0] = 0xFF;
    out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    out[2] = static_cast<uint8_t>((profile << 6) | (freq << 2) | ((channels >> 2) & 1));
    out[3] = static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11));
    // The length is spread over three bytes: a frame of 100 bytes has total 107, which puts 0 in
    // out[3], 13 in out[4] and 3 in the top bits of out[5].
    out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    out[6] = 0xFC;
    return 0;
}

namespace {
struct Code {
    int type;
    const char* key;
};
// Case counts in the comparison, which is why h263 and H263 both stand here.
const Code kVideo[] = {
    {3, "jpeg"}, {3, "mjpa"}, {3, "dmb1"}, {3, "mjpb"}, {1, "mp4v"}, {1, "DIVX"}, {1, "XVID"}, {1, "3IV2"},
    {35, "h263"}, {35, "s263"}, {35, "H263"}, {12, "hev1"}, {12, "hvc1"}, {4, "avc1"}, {4, "ai5p"}, {4, "ai5q"},
    {4, "ai52"}, {4, "ai53"}, {4, "ai55"}, {4, "ai56"}, {4, "ai1p"}, {4, "ai1q"}, {4, "ai12"}, {4, "ai13"},
    {4, "ai15"}, {4, "ai16"}, {4, "AVin"}, {4, "aivx"}, {4, "rv64"}, {9, "m2v1"}, {9, "hdv1"}, {9, "hdv2"},
    {9, "hdv3"}, {9, "hdv4"}, {9, "hdv5"}, {9, "hdv6"}, {9, "hdv7"}, {9, "hdv8"}, {9, "hdv9"}, {9, "hdva"},
    {9, "mx5n"}, {9, "mx5p"}, {9, "mx4n"}, {9, "mx4p"}, {9, "mx3n"}, {9, "mx3p"}, {9, "xd51"}, {9, "xd54"},
    {9, "xd55"}, {9, "xd59"}, {9, "xd5a"}, {9, "xd5b"}, {9, "xd5c"}, {9, "xd5d"}, {9, "xd5e"}, {9, "xd5f"},
    {9, "xdv1"}, {9, "xdv2"}, {9, "xdv3"}, {9, "xdv4"}, {9, "xdv5"}, {9, "xdv6"}, {9, "xdv7"}, {9, "xdv8"},
    {9, "xdv9"}, {9, "xdva"}, {9, "xdvb"}, {9, "xdvc"}, {9, "xdvd"}, {9, "xdve"}, {9, "xdvf"}, {9, "xdhd"},
    {9, "xdh2"}, {9, "AVmp"}, {9, "mp2v"}, {6, "mjp2"}, {39, "3IVD"},
};
const Code kAudio[] = {
    {26, "mp4a"}, {49, "ac-3"}, {49, "sac3"}, {9, "ima4"}, {15, "samr"}, {15, "sawb"}, {31, ".mp2"}, {33, ".mp3"},
    {14, "alaw"},
};
// Compares exactly four bytes, so format needs no terminator and every key must have four letters.
int Lookup(const Code* table, size_t n, const uint8_t format[4])
{
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(table[i].key, format, 4) == 0) return table[i].type;
    return 0;
}
} // namespace

int VideoFormatEncodeType(const uint8_t format[4]) { return Lookup(kVideo, sizeof kVideo / sizeof *kVideo, format); }
int AudioFormatEncodeType(const uint8_t format[4]) { return Lookup(kAudio, sizeof kAudio / sizeof *kAudio, format); }

// The results match those of kAudio: 0x0055 gives 33, as .mp3 does.
int WaveTagEncodeType(uint16_t tag)
{
    switch (tag) {
    case 0x0011: case 0x0069: return 9;
    case 0x706D: case 0x4143: case 0x00FF: case 0x1600: case 0xA106: return 26;
    case 0x0050: return 31;
    case 0x0055: return 33;
    case 0x2000: return 49;
    default: return 0;
    }
}

int AudioObjectEncodeType(uint8_t o)
{
    switch (o) {
    case 0x66: case 0x67: case 0x68: return 26;
    case 0x69: return 31;
    // A provisional type: CMP4File::ReadFrame replaces it with 33, 31 or 0 once it sees the layer
    // bits of the sample.
    case 0x6B: return 129;
    default: return 0;
    }
}

int VideoObjectEncodeType(uint8_t o)
{
    switch (o) {
    case 0x20: return 1;
    case 0x21: return 4;
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: return 9;
    case 0x6C: case 0x6E: return 3;
    default: return 0;
    }
}

} // namespace FrameSift
} // namespace Tarvo
