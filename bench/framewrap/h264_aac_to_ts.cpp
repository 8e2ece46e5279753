// Turns a raw H.264 stream (Annex B) and an ADTS AAC stream into one MPEG-2 transport
// stream through the flat API, reading both inputs in pieces:
//   bench_framewrap_h264_aac_ts <in.h264> <in.aac> <out.ts> <frames per second>
// Access units are cut at parameter sets, SEI, delimiters and first slices of a picture;
// audio frames go in by their time (1024 samples each). Prints the frames and bytes
// written, and fails when a frame is refused or the output is not whole packets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framewrap/FrameWrapAPI.h"

namespace {
struct Output {
    FILE* f = nullptr;
    uint64_t bytes = 0;
    bool failed = false;
};

void append(FW_PACKET_INFO* info, void* user) {
    auto* o = static_cast<Output*>(user);
    if (fwrite(info->data, 1, info->length, o->f) != info->length) o->failed = true;
    o->bytes += info->length;
}

// Reads a file in pieces and hands out whole units (access units or ADTS frames).
class Reader {
public:
    explicit Reader(FILE* f) : m_f(f) {}
    // Makes at least `want` bytes available from m_pos if the file has them.
    bool fill(size_t want) {
        while (m_buf.size() - m_pos < want && !m_eof) {
            if (m_pos > (1u << 20)) {
                m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(m_pos));
                m_pos = 0;
            }
            size_t old = m_buf.size();
            m_buf.resize(old + kPiece);
            size_t n = fread(m_buf.data() + old, 1, kPiece, m_f);
            m_buf.resize(old + n);
            if (n == 0) m_eof = true;
        }
        return m_buf.size() - m_pos >= want;
    }
    const uint8_t* at(size_t off) const { return m_buf.data() + m_pos + off; }
    size_t avail() const { return m_buf.size() - m_pos; }
    void consume(size_t n) { m_pos += n; }
    bool eof() const { return m_eof; }

private:
    static constexpr size_t kPiece = 256 * 1024;
    FILE* m_f;
    std::vector<uint8_t> m_buf;
    size_t m_pos = 0;
    bool m_eof = false;
};

// The next H.264 access unit: its bytes and whether it holds an IDR slice. Start codes
// are found with memchr on their 01 byte.
bool nextAccessUnit(Reader& r, std::vector<uint8_t>& au, bool& key) {
    au.clear();
    key = false;
    bool slice = false;
    size_t i = 2;  // position of a possible 01 byte
    for (;;) {
        if (r.avail() < i + 3) r.fill(i + 3 + 65536);
        if (r.avail() < i + 3) {
            if (r.avail() == 0) return false;
            au.assign(r.at(0), r.at(0) + r.avail());
            r.consume(r.avail());
            return true;
        }
        const uint8_t* base = r.at(0);
        size_t limit = r.avail() - 2;  // the NAL header and the byte after it must be there
        const void* hit = std::memchr(base + i, 1, limit - i);
        if (!hit) {
            i = limit;
            continue;
        }
        size_t j = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
        i = j + 1;
        if (j < 2 || base[j - 1] != 0 || base[j - 2] != 0) continue;
        uint8_t t = base[j + 1] & 0x1F;
        bool isSlice = t == 1 || t == 5;
        bool first = isSlice && (base[j + 2] & 0x80);
        bool prefix = t >= 6 && t <= 9;
        if (slice && (prefix || first)) {
            size_t sc = j - 2;
            size_t end = (sc > 0 && base[sc - 1] == 0) ? sc - 1 : sc;
            au.assign(base, base + end);
            r.consume(end);
            return true;
        }
        if (isSlice) slice = true;
        if (t == 5) key = true;
    }
}

bool nextAdts(Reader& r, std::vector<uint8_t>& frame) {
    if (!r.fill(7)) return false;
    const uint8_t* p = r.at(0);
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
    size_t len = ((p[3] & 3u) << 11) | (p[4] << 3) | (p[5] >> 5);
    if (len < 7 || !r.fill(len)) return false;
    frame.assign(r.at(0), r.at(0) + len);
    r.consume(len);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s in.h264 in.aac out.ts fps\n", argv[0]);
        return 2;
    }
    FILE* vin = fopen(argv[1], "rb");
    FILE* ain = fopen(argv[2], "rb");
    Output out;
    out.f = fopen(argv[3], "wb");
    int fps = atoi(argv[4]);
    if (!vin || !ain || !out.f || fps <= 0) {
        fprintf(stderr, "cannot open the files\n");
        return 2;
    }
    static char outBuf[1 << 20];
    setvbuf(out.f, outBuf, _IOFBF, sizeof outBuf);
    FW_CREATE_PARAM cp{};
    cp.size = sizeof cp;
    cp.user = &out;
    cp.data_callback = append;
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_TS, &cp);
    Reader vr(vin), ar(ain);
    std::vector<uint8_t> au, aac;
    bool key = false, haveAudio = nextAdts(ar, aac);
    uint64_t videoFrames = 0, audioFrames = 0, refused = 0;
    int sampleRate = 0;
    if (haveAudio) {
        static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
        int idx = (aac[2] >> 2) & 0x0F;
        sampleRate = idx < 13 ? kRates[idx] : 0;
    }
    bool haveVideo = true;
    while (haveVideo || haveAudio) {
        haveVideo = haveVideo && nextAccessUnit(vr, au, key);
        uint32_t vts = static_cast<uint32_t>(videoFrames * 1000 / static_cast<uint64_t>(fps));
        // Audio up to this picture's time; after the last picture, all that is left.
        while (haveAudio && sampleRate &&
               (!haveVideo || audioFrames * 1024000 / static_cast<uint64_t>(sampleRate) <= vts)) {
            FW_FRAME_INFO f{};
            f.size = sizeof f;
            f.frame_type = FW_FRAME_AUDIO;
            f.encode_type = FW_ENCODE_AAC;
            f.frame_pointer = aac.data();
            f.frame_size = static_cast<uint32_t>(aac.size());
            f.timestamp = static_cast<uint32_t>(audioFrames * 1024000 / static_cast<uint64_t>(sampleRate));
            f.sample_rate = static_cast<uint32_t>(sampleRate);
            f.channels = 2;
            f.bits_per_sample = 16;
            if (FW_InputFrame(h, &f) != 0) ++refused;
            ++audioFrames;
            haveAudio = nextAdts(ar, aac);
        }
        if (!haveVideo) break;
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_type = FW_FRAME_VIDEO;
        f.frame_sub_type = key ? 0 : 1;
        f.encode_type = FW_ENCODE_H264;
        f.frame_pointer = au.data();
        f.frame_size = static_cast<uint32_t>(au.size());
        f.timestamp = vts;
        f.frame_rate = static_cast<uint32_t>(fps);
        if (FW_InputFrame(h, &f) != 0) ++refused;
        ++videoFrames;
    }
    FW_DestroyHandle(h);
    bool closed = fclose(out.f) == 0;
    fclose(vin);
    fclose(ain);
    printf("video frames %llu, audio frames %llu, bytes %llu\n", static_cast<unsigned long long>(videoFrames),
           static_cast<unsigned long long>(audioFrames), static_cast<unsigned long long>(out.bytes));
    if (refused || out.failed || !closed || out.bytes % 188 != 0 || videoFrames == 0) {
        fprintf(stderr, "failed: %llu frames refused, output %s\n", static_cast<unsigned long long>(refused),
                out.failed || !closed ? "not written" : "not whole packets");
        return 1;
    }
    return 0;
}
