// Input: a setting byte (bandwidth, bit rate, layout, byte exchange, an odd flag nibble
// when bit 7 is set), then pieces, each a length byte and that many stream bytes, decoded
// into a buffer of a capacity chosen by the length byte's top bit: exact room for two
// frames, or a short one. Set format is repeated when a piece's length byte is 0.
#include "g7221dec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

G7221_FORMAT Format(uint8_t sel)
{
    static const int32_t kRates[4] = {16000, 24000, 32000, 48000};
    G7221_FORMAT f{};
    f.nBandwidth = sel & 1 ? 14000 : 7000;
    f.nBitRate = kRates[(sel >> 1) & 3];
    f.nFlags = ((sel >> 3) & 1) | (((sel >> 4) & 1) << 4);
    if (sel & 0x80) f.nFlags |= (sel >> 5) & 3;  // layout nibble 2 or 3: refused
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    void* h = nullptr;
    if (g7221DecOpen(&h) != 0) return 0;
    G7221_FORMAT f = Format(data[0]);
    int set = g7221DecSetFormat(&f, &h);
    int frameBytes = f.nBandwidth == 14000 ? 1280 : 640;
    size_t pos = 1;
    while (pos < size) {
        const uint8_t lenByte = data[pos++];
        if (lenByte == 0 && pos < size) {
            f = Format(data[pos++]);
            set = g7221DecSetFormat(&f, &h);
            frameBytes = f.nBandwidth == 14000 ? 1280 : 640;
            continue;
        }
        // Lengths up to 127 * 16 bytes reach several frames of the soft-bit layout.
        size_t len = size_t(lenByte & 0x7F) * 16;
        if (len > size - pos) len = size - pos;
        const int cap = lenByte & 0x80 ? frameBytes / 2 : 2 * frameBytes;
        std::vector<uint8_t> in(data + pos, data + pos + len);  // exact bounds for ASan
        std::vector<uint8_t> pcm(static_cast<size_t>(cap));
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = cap;
        const int r = g7221DecDecode(h, in.empty() ? pcm.data() : in.data(), int(len), &out);
        if (len == 0 && r != -7) __builtin_trap();
        if (len > 0 && set != 0 && r != -9) __builtin_trap();
        if (r == 0) {
            if (out.nPcmBytes < 0 || out.nPcmBytes > cap || out.nPcmBytes % frameBytes != 0) __builtin_trap();
            if (out.nUsed < 0 || size_t(out.nUsed) > len) __builtin_trap();
        }
        pos += size_t(out.nUsed) > 0 && r == 0 ? size_t(out.nUsed) : len;
    }
    g7221DecClose(h);
    return 0;
}
