/*
 * Converts between 16-bit PCM and G.711 codes, computing each code when encoding and using
 * 256-entry tables when decoding. The tables are filled at start-up from the two expand functions,
 * so other files' static initialisers must not rely on them. The C functions check their
 * arguments, then convert sample by sample.
 */
#include "g711.h"

#include <array>

namespace klplay {
namespace {

// Undoes the 0x55 inversion, then rebuilds the middle of the step. 0xFA gives 0xAF: segment 2,
// mantissa 15, so (248 + 256) << 1 = 1008.
int16_t AlawExpand(uint8_t code)
{
    const int c = code ^ 0x55;
    const int seg = (c >> 4) & 7;
    int mag = ((c & 15) << 4) + 8;  // half step included
    if (seg != 0) mag = (mag + 256) << (seg - 1);
    return static_cast<int16_t>((c & 0x80) ? mag : -mag);
}

// Codes are stored inverted. 0xCE gives 0x31: segment 3, mantissa 1, so ((8 + 132) << 3) - 132 =
// 988.
int16_t UlawExpand(uint8_t code)
{
    const int c = ~code & 0xFF;
    const int seg = (c >> 4) & 7;
    const int mag = ((((c & 15) << 3) + 0x84) << seg) - 0x84;
    return static_cast<int16_t>((c & 0x80) ? -mag : mag);
}

template <int16_t (*F)(uint8_t)>
std::array<int16_t, 256> MakeTable()
{
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = F(static_cast<uint8_t>(i));
    return t;
}

const std::array<int16_t, 256> kAlaw = MakeTable<AlawExpand>();
const std::array<int16_t, 256> kUlaw = MakeTable<UlawExpand>();

}  // namespace

uint8_t G711LinearToAlaw(int16_t x)
{
    // The complement maps -32768 to 32767, where negation would not fit 16 bits. For 1000, m is
    // 62, halved once to 31 with e = 2, giving 0x2F, then 0xAF with the sign and finally 0xFA.
    int m = (x >= 0 ? x : ~x) >> 4;
    int code;
    if (m >= 16) {
        int e = 1;
        while (m >= 32) {
            m >>= 1;
            ++e;
        }
        code = (m - 16) + 16 * e;
    } else {
        code = m;
    }
    if (x >= 0) code |= 0x80;
    return static_cast<uint8_t>(code ^ 0x55);
}

uint8_t G711LinearToUlaw(int16_t x)
{
    int m = ((x >= 0 ? x : ~x) >> 2) + 33;
    // The bias can lift the largest inputs to 8224. Unclamped, s would reach 9 and make the
    // segment negative.
    if (m > 0x1FFF) m = 0x1FFF;
    int s = 1;
    for (int v = m >> 6; v != 0; v >>= 1) ++s;
    // For 1000, m is 283 and s is 4, so 64 + (15 - 1) = 0x4E, and the sign bit makes it 0xCE.
    int code = ((8 - s) << 4) + (15 - ((m >> s) & 15));
    if (x >= 0) code |= 0x80;
    return static_cast<uint8_t>(code);
}

int16_t G711AlawToLinear(uint8_t code) { return kAlaw[code]; }
int16_t G711UlawToLinear(uint8_t code) { return kUlaw[code]; }

}  // namespace klplay

extern "C" {

int g711aEncode(const int16_t* pcm, uint8_t* codes, int pcmBytes, int* codeBytes)
{
    if (!pcm || !codes || !codeBytes) return -1;
    if (pcmBytes <= 0 || (pcmBytes & 1)) return -2;
    const int n = pcmBytes / 2;
    for (int i = 0; i < n; ++i) codes[i] = klplay::G711LinearToAlaw(pcm[i]);
    *codeBytes = n;
    return 1;
}

int g711uEncode(const int16_t* pcm, uint8_t* codes, int pcmBytes, int* codeBytes)
{
    if (!pcm || !codes || !codeBytes) return -1;
    if (pcmBytes <= 0) return -2;
    const int n = pcmBytes / 2;
    for (int i = 0; i < n; ++i) codes[i] = klplay::G711LinearToUlaw(pcm[i]);
    *codeBytes = n;
    return 1;
}

// The output needs room for codeBytes samples, twice as many bytes as the input; its size is not
// passed in, so the caller must see to it.
int g711aDecode(const uint8_t* codes, int16_t* pcm, int codeBytes, int* pcmBytes)
{
    if (!codes || !pcm || !pcmBytes) return -1;
    if (codeBytes <= 0) return -2;
    for (int i = 0; i < codeBytes; ++i) pcm[i] = klplay::G711AlawToLinear(codes[i]);
    *pcmBytes = 2 * codeBytes;
    return 1;
}

int g711uDecode(const uint8_t* codes, int16_t* pcm, int codeBytes, int* pcmBytes)
{
    if (!codes || !pcm || !pcmBytes) return -1;
    if (codeBytes <= 0) return -2;
    for (int i = 0; i < codeBytes; ++i) pcm[i] = klplay::G711UlawToLinear(codes[i]);
    *pcmBytes = 2 * codeBytes;
    return 1;
}

}  // extern "C"
