/*
 * Converts dates, byte orders and bit fields, works out how long an audio payload lasts, and loads
 * companion libraries. The date helpers all meet in FSDateTime, with calendar fields taken as
 * local time. The duration code picks its method by the record's encode type and, for MPEG audio
 * and AAC, walks the frame headers in the payload. The loader shares one remembered module folder,
 * set by SetModuleHandle or else on the first load.
 */
#include "Tools/FSTools.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>

namespace Tarvo {
namespace FrameSift {

// Fields are masked but not range-checked. For example 0x614C7209 gives 2024-05-06 07:08:09, and
// millisecond stays 0.
FSDateTime UnpackDateTime(uint32_t v)
{
    FSDateTime t;
    t.second = static_cast<int32_t>(v & 0x3F);
    t.minute = static_cast<int32_t>((v >> 6) & 0x3F);
    t.hour = static_cast<int32_t>((v >> 12) & 0x1F);
    t.day = static_cast<int32_t>((v >> 17) & 0x1F);
    t.month = static_cast<int32_t>((v >> 22) & 0x0F);
    t.year = static_cast<int32_t>((v >> 26) & 0x3F) + 2000;
    return t;
}

// Only six bits hold the year, so 2000 to 2063 survive a round trip; the millisecond is dropped.
uint32_t PackDateTime(const FSDateTime& t)
{
    return (static_cast<uint32_t>(t.second) & 0x3F) | ((static_cast<uint32_t>(t.minute) & 0x3F) << 6) |
           ((static_cast<uint32_t>(t.hour) & 0x1F) << 12) | ((static_cast<uint32_t>(t.day) & 0x1F) << 17) |
           ((static_cast<uint32_t>(t.month) & 0x0F) << 22) | ((static_cast<uint32_t>(t.year - 2000) & 0x3F) << 26);
}

int64_t DateTimeToTime(const FSDateTime& t)
{
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // A negative value makes mktime work out for itself whether daylight saving applies on that
    // date.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

FSDateTime TimeToDateTime(int64_t t)
{
    FSDateTime out;
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return out;
}

FSDateTime Mp4TimeToDateTime(uint64_t t)
{
    // The constant is the number of seconds from 1904 to 1970, so an input of exactly that value
    // becomes 0, the start of 1970.
    if (t >= 2082844800ull) t -= 2082844800ull;
    return TimeToDateTime(static_cast<int64_t>(t));
}

uint16_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t SwapBytes32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t SwapBytes64(uint32_t hi, uint32_t lo)
{
    return (static_cast<uint64_t>(SwapBytes32(hi)) << 32) | SwapBytes32(lo);
}

uint32_t GetBitField16(uint16_t v, int first, int last)
{
    // A range that is empty, reversed or outside the 16 bits yields 0, which also keeps the shifts
    // below valid.
    if (first < 0 || last > 16 || first >= last) return 0;
    const uint16_t host = SwapBytes16(v);
    const int width = last - first;
    // With the field's bytes 12 34 on a little-endian host, host is 0x1234; first 4 and last 8
    // shift it right by 8 and mask four bits, giving 2.
    return (static_cast<uint32_t>(host) >> (16 - last)) & ((1u << width) - 1u);
}

int BitLength(uint32_t v)
{
    // __builtin_clz is undefined for 0, so zero is counted as one bit wide.
    if (v == 0) return 1;
    return 32 - __builtin_clz(v);
}

// Halves round upwards, also below zero: 2.5 gives 3 and -2.5 gives -2.
int RoundToInt(double x) { return static_cast<int>(std::floor(x + 0.5)); }
// Reads a signed 16.16 fixed-point number, so 0x18000 becomes 1.5.
double FixedToDouble(int32_t v) { return static_cast<double>(v) / 65536.0; }

void StrToUpper(char* b, int n)
{
    if (!b) return;
    for (int i = 0; i < n; ++i)
        if (b[i] >= 'a' && b[i] <= 'z') b[i] = static_cast<char>(b[i] - 'a' + 'A');
}

int WaveFormatToEncodeType(int tag)
{
    switch (tag) {
    case 1: return 16;
    case 2: return 13;   // Microsoft ADPCM
    case 17: return 9;   // IMA ADPCM: 13 would give it the Microsoft ADPCM decoder
    case 6: return 14;
    case 7: return 10;
    case 20: return 25;
    case 64: return 11;
    case 68: return 8;
    case 80: return 31;
    case 85: return 33;
    case 101: return 34;
    case 255: return 26;
    case 0x4201: return 15;
    default: return 0;
    }
}

namespace {
int MpegSamplesPerFrame(uint8_t b1)
{
    const int version = (b1 >> 3) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layer = (b1 >> 1) & 3;    // 1: III, 2: II, 3: I
    if (version == 1) return 0;
    switch (layer) {
    case 1: return version == 3 ? 1152 : 576;
    case 2: return 1152;
    case 3: return 384;
    default: return 0;
    }
}

// Layer II frame length from a four-byte header; 0 when the bit rate is 0 or invalid.
int MpegLayer2FrameLength(const uint8_t* h)
{
    static const int kRatesV1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int kRatesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int kFreq[3] = {44100, 48000, 32000};
    const int version = (h[1] >> 3) & 3;
    const int rateIndex = h[2] >> 4;
    const int freqIndex = (h[2] >> 2) & 3;
    if (freqIndex == 3 || version == 1) return 0;
    const int kbps = version == 3 ? kRatesV1[rateIndex] : kRatesV2[rateIndex];
    if (kbps == 0) return 0;
    int freq = kFreq[freqIndex];
    if (version == 2) freq /= 2;
    if (version == 0) freq /= 4;
    // A frame of 1152 samples is 144 bytes per bit-per-sample unit, plus one padding byte if
    // flagged. At 192 kbps and 48000 Hz this is 144 * 192000 / 48000 = 576 bytes.
    return 144 * kbps * 1000 / freq + ((h[2] >> 1) & 1);
}
} // namespace

double GetAudioFrameDuration(const FS_FRAME_RECORD* r)
{
    if (!r || r->samplespersec <= 0) return 0.0;
    const uint8_t* p = r->framebody;
    const int n = r->framebodylen;
    switch (r->encodetype) {
    case 31: {
        if (!p || n < 4) return 0.0;
        // Samples per frame come from the first header alone and are applied to each frame counted
        // below.
        const int spf = MpegSamplesPerFrame(p[1]);
        int frames = 0;
        int pos = 0;
        while (pos + 4 <= n && p[pos] == 0xFF && p[pos + 1] >= 0xE0) {
            const int layer = (p[pos + 1] >> 1) & 3;
            // Only layer II lengths are computed, so another layer counts as one frame and ends
            // the walk.
            if (layer != 2) {
                ++frames;
                break;
            }
            const int len = MpegLayer2FrameLength(p + pos);
            if (len <= 0) break;
            ++frames;
            pos += len;
        }
        // Two layer II frames of 1152 samples at 48000 Hz give 48 ms. A last frame cut short still
        // counts in full, as only its header must fit.
        return static_cast<double>(spf) * frames * 1000.0 / r->samplespersec;
    }
    case 26: {
        if (!p) return 0.0;
        int frames = 0;
        int pos = 0;
        while (pos + 7 <= n && p[pos] == 0xFF && p[pos + 1] == 0xF1) {
            // The 13-bit ADTS frame length is spread over three bytes and includes the header, so
            // adding it to pos lands on the next header.
            const int len = ((p[pos + 3] & 3) << 11) | (p[pos + 4] << 3) | (p[pos + 5] >> 5);
            // A zero length would keep pos in place and loop forever.
            if (len == 0) break;
            ++frames;
            pos += len;
        }
        return 1024.0 * frames * 1000.0 / r->samplespersec;
    }
    case 16:
        // Assumes two bytes per sample and one channel: 3200 bytes at 16000 Hz give 100 ms.
        return static_cast<double>(n) * 1000.0 / (2.0 * r->samplespersec);
    case 7: case 14: case 22:
        return static_cast<double>(n) * 1000.0 / r->samplespersec;
    default:
        return 0.0;
    }
}

namespace {
std::string g_moduleFolder;
bool g_moduleKnown = false;

std::string FolderOfAddress(const void* address)
{
    Dl_info info{};
    if (address && dladdr(address, &info) && info.dli_fname) {
        std::string path(info.dli_fname);
        const size_t slash = path.find_last_of("/\\");
        // The trailing separator is kept, because the loader appends the file name directly.
        if (slash != std::string::npos) return path.substr(0, slash + 1);
    }
    return "./";
}
} // namespace

void SetModuleHandle(void* anyAddressInModule)
{
    g_moduleFolder = FolderOfAddress(anyAddressInModule);
    g_moduleKnown = true;
}

void* LoadFromOwnFolder(const char* name)
{
    if (!name) return nullptr;
    const size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength > 1024) return nullptr;
    // Without an earlier SetModuleHandle call, this function's own address identifies the library
    // whose folder is used.
    if (!g_moduleKnown) SetModuleHandle(reinterpret_cast<void*>(&LoadFromOwnFolder));
    const std::string path = g_moduleFolder + name;
    // Only shared libraries, and only by full path (never the default search path).
    if (path.size() > 4096 || path.size() < 3 || path.compare(path.size() - 3, 3, ".so") != 0) return nullptr;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the library's symbols from resolving references in others.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void FreeCompanion(void* module)
{
    if (module) dlclose(module);
}

void* GetEntry(void* module, const char* name)
{
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

} // namespace FrameSift
} // namespace Tarvo
