// An H.264 or H.265 stream with access-unit delimiters through the decode front into a
// real picture pool, as the play method drives it. Prints the pictures and the decode
// rate; given ffmpeg's framemd5 list of the same stream, checks every picture against it
// (the check runs after the timed pass, so it costs the timing nothing).
// Usage: bench_videodecode <stream> <h264|h265> <threads> <width> <height> [framemd5 file]
#include "Common/PropertyKeys.h"
#include "PlayMethod/CRefFramePool.h"
#include "VideoDecode/CVideoDecode.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace klplay;

// Lets the decode front draw its pictures from the pool; each call is passed straight on, so the
// pool alone holds the picture states.
class PoolSupply : public IGetRefFrame {
public:
    int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override { return pool.GetRefFrame(inUse, allocate); }
    void ResetRefStates() override { pool.ResetStates(); }
    CRefFramePool pool;
};

// A span within the stream buffer, which must outlive it since no bytes are copied.
struct Unit {
    size_t offset;
    size_t length;
    bool key;
};

// Takes the first byte of a NAL header. H.265 keeps the type in bits 1 to 6, where 16 to 21 are
// the random access pictures: 0x26 gives 19. H.264 keeps it in the low five bits, where 5 is an
// IDR slice: 0x65 gives 5.
bool isKey(uint8_t header, bool hevc)
{
    if (hevc) {
        const int type = (header >> 1) & 0x3F;
        return type >= 16 && type <= 21;
    }
    return (header & 0x1F) == 5;
}

// Access units run from one delimiter (H.264 type 9, H.265 type 35) to the next.
std::vector<Unit> cutUnits(const std::vector<uint8_t>& s, bool hevc)
{
    // Start codes are found from their 01 byte, so the scan runs at memchr's speed.
    std::vector<size_t> starts;
    const uint8_t* const begin = s.data();
    const uint8_t* const end = begin + s.size();
    // Starting at the third byte makes p[-2] readable, and stopping before the last byte makes the
    // header at p[1] readable.
    for (const uint8_t* p = begin + 2; p + 1 < end;) {
        p = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(end - 1 - p)));
        if (p == nullptr) {
            break;
        }
        if (p[-1] == 0 && p[-2] == 0) {
            const uint8_t h = p[1];
            if (hevc ? ((h >> 1) & 0x3F) == 35 : (h & 0x1F) == 9) {
                // A four-byte start code has one more zero in front, which belongs to the new
                // unit. For 00 00 00 01 at offset 100, p is at 103 and at is 101; the zero at 100
                // moves the start back to 100.
                const size_t at = size_t(p - 2 - begin);
                starts.push_back(at > 0 && s[at - 1] == 0 ? at - 1 : at);
            }
        }
        ++p;
    }
    std::vector<Unit> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // The last unit runs to the end of the stream. Bytes before the first delimiter belong to
        // no unit.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        Unit u{starts[k], end - starts[k], false};
        // A unit is a key unit as soon as one of its NAL units is; the scan stops at the first one
        // found.
        for (size_t i = u.offset; i + 3 < end && !u.key; ++i) {
            u.key = s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && isKey(s[i + 3], hevc);
        }
        units.push_back(u);
    }
    return units;
}

// Hashes the rows of Y, U and V in turn at their visible width. The stride padding is left out, as
// the expected sums cover tightly packed pictures.
std::string hashPicture(const SF_YUV_FRAME& p)
{
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    // 10-bit samples take two bytes each, so a 1920 wide row is hashed as 3840 bytes.
    const int bytes = p.nBitDepth == 10 ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < p.nHeight[plane]; ++y) {
            av_md5_update(md5, p.pPlane[plane] + size_t(y) * p.nStride[plane], size_t(p.nWidth[plane]) * bytes);
        }
    }
    uint8_t sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    char text[33];
    for (int i = 0; i < 16; ++i) {
        // Each call writes two digits and a terminator, which the next pair overwrites; the last
        // terminator fills the 33rd byte.
        std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
    }
    return text;
}

std::vector<std::string> readFrameMd5(const char* path)
{
    std::vector<std::string> md5s;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The sum is the last comma-separated field, and its padding spaces are cut off below. A
        // line without a comma is taken whole, because npos + 1 wraps to 0.
        std::string md5 = line.substr(line.rfind(',') + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

// One pass over the stream; each picture is handed to `seen` as it comes out.
template <class Seen> int decodeAll(const std::vector<uint8_t>& stream, const std::vector<Unit>& units, bool hevc,
                                    int threads, int width, int height, Seen seen)
{
    // Declared before the front, so the pool is still there when the front is destroyed.
    PoolSupply supply;
    CVideoDecode front(0);
    front.SetRefFrameGetter(&supply);
    front.SetInt32(kKeyDecodeThreads, threads);
    int pictures = 0;
    for (const Unit& u : units) {
        SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof(f));
        f.nSize = sizeof(f);
        f.nFrameType = 1;
        f.nFrameSubType = u.key ? 0 : 1;
        f.nEncodeType = hevc ? 12 : 2;
        f.nWidth = uint16_t(width);
        f.nHeight = uint16_t(height);
        f.nFrameRate = 25;
        f.nExtByte449 = 8;
        f.pFrameBodyData = const_cast<uint8_t*>(stream.data() + u.offset);
        f.nFrameBodyLen = uint32_t(u.length);
        VIDEO_DECODE_INPUT in{nullptr, stream.data() + u.offset, int32_t(u.length), hevc ? 0 : 1, 1, 0x80000000u, 0};
        SF_YUV_FRAME out{};
        // A unit that is not accepted for decoding is passed over and adds no picture.
        if (front.DecodeBegin(&f, &in, &out) != 1) {
            continue;
        }
        if (front.Decode(&f, &in, &out) < 0) {
            std::fprintf(stderr, "decode failed at unit %d\n", pictures);
            return -1;
        }
        // Decoding a unit need not yield a picture, as the decoder can hold some back for
        // reordering. The zeroed out and its frame type tell whether one came.
        if (out.nFrameType == 1) {
            seen(out);
            ++pictures;
        }
    }
    SF_YUV_FRAME out{};
    // Collects the pictures still held back after the last unit; without this the count and the
    // comparison would come up short.
    while (front.GetFrame(&out, 0) == 0 && out.nFrameType == 1) {
        seen(out);
        ++pictures;
    }
    front.Close();
    return pictures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <stream> <h264|h265> <threads> <width> <height> [framemd5 file]\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    // Opening at the end makes tellg the file size. For a file that cannot be opened it is -1,
    // which is raised to 0, and the run then ends with the delimiter message.
    std::vector<uint8_t> stream(size_t(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(stream.data()), std::streamsize(stream.size()));
    const bool hevc = std::strcmp(argv[2], "h265") == 0;
    const int threads = std::atoi(argv[3]);
    const int width = std::atoi(argv[4]);
    const int height = std::atoi(argv[5]);
    const std::vector<Unit> units = cutUnits(stream, hevc);
    if (units.empty()) {
        std::fprintf(stderr, "no access-unit delimiters in %s\n", argv[1]);
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    // The timed pass discards its pictures, but it includes setting up and closing the decoder.
    const int pictures = decodeAll(stream, units, hevc, threads, width, height, [](const SF_YUV_FRAME&) {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pictures < 0) {
        return 1;
    }
    std::printf("PICTURES %d\nDECODE_SECONDS %.4f\nFPS %.1f\n", pictures, seconds, pictures / seconds);

    if (argc > 6) {
        const std::vector<std::string> expected = readFrameMd5(argv[6]);
        std::vector<std::string> got;
        // Decodes the whole stream a second time, now hashing each picture as it is handed over.
        decodeAll(stream, units, hevc, threads, width, height,
                  [&got](const SF_YUV_FRAME& p) { got.push_back(hashPicture(p)); });
        size_t same = 0;
        // Pictures are compared by position, so one missing early shifts all that follow into
        // mismatches.
        for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
            same += got[i] == expected[i] ? 1 : 0;
        }
        std::printf("MD5 %zu of %zu pictures equal ffmpeg's (%zu there)\n", same, got.size(), expected.size());
        // Both counts must match too: 299 equal sums still fail if 300 pictures came out.
        if (same != expected.size() || got.size() != expected.size()) {
            return 1;
        }
    }
    return 0;
}
