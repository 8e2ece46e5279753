// Wideband speech decoder: the C interface's codes, frame collection, the soft-bit layout
// and its erasure rules, concealment, and the inverse transform against a double model.
#include "G7221Decoder.h"
#include "G7221Imlt.h"
#include "g7221dec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace G7221Test_cpp {
using g7221::G7221Decoder;
using g7221::G7221Imlt;
namespace {

struct Handle {
    void* h = nullptr;
    Handle() { EXPECT_EQ(g7221DecOpen(&h), 0); }
    ~Handle() { g7221DecClose(h); }
    int Set(int32_t rate, int32_t bw, int32_t flags)
    {
        G7221_FORMAT f{rate, bw, flags};
        return g7221DecSetFormat(&f, &h);
    }
    // Decodes into a buffer of cap bytes; returns the code.
    int Decode(const std::vector<uint8_t>& in, AUDIO_DEC_OUTPUT& out, std::vector<uint8_t>& pcm,
               int cap = 1 << 16)
    {
        pcm.assign(size_t(cap) + 1, 0);
        out = AUDIO_DEC_OUTPUT{};
        out.pPcm = pcm.data();
        out.nBufSize = cap;
        return g7221DecDecode(h, in.data(), int(in.size()), &out);
    }
};

// One soft-bit frame: sync word, length word, one word per bit of the payload words.
std::vector<uint16_t> SoftFrame(const std::vector<uint16_t>& payload, uint16_t sync = g7221::kSyncGood)
{
    std::vector<uint16_t> f{sync, uint16_t(payload.size() * 16)};
    for (uint16_t w : payload)
        for (int b = 15; b >= 0; --b) f.push_back((w >> b) & 1 ? g7221::kSoftOne : g7221::kSoftZero);
    return f;
}

std::vector<uint8_t> Bytes(const std::vector<uint16_t>& words, bool bigEndian)
{
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        const uint8_t hi = uint8_t(w >> 8), lo = uint8_t(w & 0xFF);
        b.push_back(bigEndian ? hi : lo);
        b.push_back(bigEndian ? lo : hi);
    }
    return b;
}

// The type-IV DCT of the coefficients with odd ones negated (a plain sum) and the aliased
// block of the inverse transform, in double.
std::vector<double> ModelBlock(const std::vector<double>& x)
{
    const int n = int(x.size()), h = n / 2;
    std::vector<double> y(static_cast<size_t>(n), 0.0);
    for (int k = 0; k < n; ++k) {
        double s = 0;
        for (int i = 0; i < n; ++i) s += (i & 1 ? -1 : 1) * x[size_t(i)] * std::cos(M_PI / n * (i + 0.5) * (k + 0.5));
        y[size_t(k)] = s;
    }
    std::vector<double> z(static_cast<size_t>(2 * n));
    for (int i = 0; i < 2 * n; ++i) {
        if (i < h) {
            z[size_t(i)] = y[size_t(i + h)];
        } else if (i < 3 * h) {
            z[size_t(i)] = -y[size_t(3 * h - 1 - i)];
        } else {
            z[size_t(i)] = -y[size_t(i - 3 * h)];
        }
        z[size_t(i)] *= std::sin(M_PI * (i + 0.5) / (2.0 * n));
    }
    return z;
}

}  // namespace

TEST(G7221Interface, ArgumentAndFormatCodes)
{
    EXPECT_EQ(g7221DecOpen(nullptr), -2);
    EXPECT_EQ(g7221DecClose(nullptr), -2);
    struct Case {
        int32_t rate, bw, flags;
        int code;
    };
    const Case cases[] = {
        {16000, 7000, 0, 0},    {24000, 7000, 0, 0},     {32000, 7000, 0, 0},
        {48000, 7000, 0, -4},   {16000, 14000, 0, -4},   {24000, 14000, 0, 0},
        {48000, 14000, 0, 0},   {32000, 8000, 0, -5},    {99, 8000, 0, -5},
        {32000, 7000, 2, -3},   {32000, 7000, 0x20, -8}, {32000, 7000, 0x22, -3},
        {32000, 7000, 0x11, 0}, {32000, 7000, 0x100, 0}, {32000, 7000, 0x7FFF0011, 0},
    };
    for (const Case& c : cases) {
        Handle h;
        EXPECT_EQ(h.Set(c.rate, c.bw, c.flags), c.code) << c.rate << " " << c.bw << " " << c.flags;
        AUDIO_DEC_OUTPUT out;
        std::vector<uint8_t> pcm;
        EXPECT_EQ(h.Decode(std::vector<uint8_t>(4, 0), out, pcm), c.code == 0 ? 0 : -9);
        EXPECT_EQ(out.nPcmBytes, 0);
    }
    Handle h;
    AUDIO_DEC_OUTPUT out{};
    std::vector<uint8_t> pcm;
    EXPECT_EQ(h.Decode({1, 2}, out, pcm), -9);  // never set
    G7221_FORMAT f{32000, 7000, 0};
    EXPECT_EQ(g7221DecSetFormat(nullptr, &h.h), -2);
    EXPECT_EQ(g7221DecSetFormat(&f, nullptr), -2);
    ASSERT_EQ(h.Set(32000, 7000, 0), 0);
    EXPECT_EQ(g7221DecDecode(h.h, nullptr, 2, &out), -2);
    EXPECT_EQ(g7221DecDecode(h.h, pcm.data(), 2, nullptr), -2);
    AUDIO_DEC_OUTPUT noBuf{};
    EXPECT_EQ(g7221DecDecode(h.h, pcm.data(), 2, &noBuf), -2);
    EXPECT_EQ(g7221DecDecode(h.h, pcm.data(), 0, &out), -7);
    EXPECT_EQ(g7221DecDecode(h.h, pcm.data(), -4, &out), -7);
    // A failed set format leaves the handle without a format.
    EXPECT_EQ(h.Set(32000, 7000, 5), -3);
    EXPECT_EQ(h.Decode({1, 2}, out, pcm), -9);
}

TEST(G7221Interface, FrameCollection)
{
    struct Case {
        int32_t rate, bw, flags;
        std::vector<int> calls;     // input bytes per call
        std::vector<int> pcmBytes;  // PCM bytes per call
        int collectedAfter;         // words kept after the last call
    };
    const Case cases[] = {
        {24000, 7000, 0, {150, 30}, {1280, 640}, 0},
        {24000, 7000, 0, {61}, {640}, 0},  // odd last byte ignored
        {24000, 7000, 0, {59, 1, 2}, {0, 0, 640}, 0},
        {16000, 7000, 0, {40, 41}, {640, 640}, 0},
        {48000, 14000, 0, {120, 119}, {1280, 0}, 59},
        {32000, 7000, 1, {2 * 642, 2 * 642 - 2}, {640, 0}, 641},
        {24000, 14000, 0x11, {2 * 482 * 3}, {3 * 1280}, 0},
    };
    for (const Case& c : cases) {
        Handle h;
        ASSERT_EQ(h.Set(c.rate, c.bw, c.flags), 0);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            AUDIO_DEC_OUTPUT out;
            std::vector<uint8_t> pcm;
            ASSERT_EQ(h.Decode(std::vector<uint8_t>(size_t(c.calls[i]), 0x7F), out, pcm), 0);
            EXPECT_EQ(out.nPcmBytes, c.pcmBytes[i]) << c.rate << " call " << i;
            EXPECT_EQ(out.nUsed, c.calls[i]);
            EXPECT_EQ(out.nSampleRate, c.bw == 7000 ? 16000 : 32000);
        }
        EXPECT_EQ(static_cast<G7221Decoder*>(h.h)->CollectedWords(), c.collectedAfter);
    }
}

TEST(G7221Interface, SetFormatDiscardsPartialFrame)
{
    Handle h;
    ASSERT_EQ(h.Set(24000, 7000, 0), 0);
    AUDIO_DEC_OUTPUT out;
    std::vector<uint8_t> pcm;
    ASSERT_EQ(h.Decode(std::vector<uint8_t>(58, 1), out, pcm), 0);
    ASSERT_EQ(h.Set(24000, 7000, 0), 0);
    ASSERT_EQ(h.Decode(std::vector<uint8_t>(58, 1), out, pcm), 0);
    EXPECT_EQ(out.nPcmBytes, 0);
    ASSERT_EQ(h.Decode(std::vector<uint8_t>(2, 1), out, pcm), 0);
    EXPECT_EQ(out.nPcmBytes, 640);
    EXPECT_EQ(static_cast<G7221Decoder*>(h.h)->CollectedWords(), 0);
}

TEST(G7221Interface, StopsBeforeFrameThatDoesNotFit)
{
    Handle h;
    ASSERT_EQ(h.Set(24000, 7000, 0), 0);
    AUDIO_DEC_OUTPUT out;
    std::vector<uint8_t> pcm;
    // Room for one frame of three: the call takes the first frame and the second one's
    // words but its last, and writes nothing past the capacity.
    ASSERT_EQ(h.Decode(std::vector<uint8_t>(180, 1), out, pcm, 700), 0);
    EXPECT_EQ(out.nPcmBytes, 640);
    EXPECT_EQ(out.nUsed, 118);
    EXPECT_EQ(pcm[700], 0);
    ASSERT_EQ(h.Decode(std::vector<uint8_t>(62, 1), out, pcm, 1280), 0);
    EXPECT_EQ(out.nPcmBytes, 1280);
    EXPECT_EQ(out.nUsed, 62);
    ASSERT_EQ(h.Decode(std::vector<uint8_t>(60, 1), out, pcm, 0), 0);
    EXPECT_EQ(out.nPcmBytes, 0);
    EXPECT_EQ(out.nUsed, 58);
}

TEST(G7221SoftBits, LayoutAndErasureRules)
{
    const std::vector<uint16_t> payload = {0x8001, 0x1234, 0xFFFF, 0x0000, 0xA5C3};
    struct Case {
        const char* what;
        uint16_t sync;
        int badBit;  // index of a bit word replaced by badWord, -1 for none
        uint16_t badWord;
        bool good;
    };
    const Case cases[] = {
        {"good", 0x6B21, -1, 0, true},
        {"erased sync", 0x6B20, -1, 0, false},
        {"other sync", 0x0000, -1, 0, false},
        {"bit word 0x80", 0x6B21, 7, 0x0080, false},
        {"bit word 0", 0x6B21, 79, 0x0000, false},
        {"bit word 0x7F00", 0x6B21, 0, 0x7F00, false},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> f = SoftFrame(payload, c.sync);
        if (c.badBit >= 0) f[size_t(2 + c.badBit)] = c.badWord;
        std::vector<uint16_t> packed(payload.size(), 0xDEAD);
        EXPECT_EQ(G7221Decoder::UnpackSoftBits(f.data(), int(payload.size() * 16), packed.data()), c.good)
            << c.what;
        if (c.good) {
            EXPECT_EQ(packed, payload);
        }
    }
}

TEST(G7221SoftBits, ByteExchangeMatchesPlainLayout)
{
    // The same soft-bit stream, little-endian with flags 1 and big-endian with flags 0x11,
    // and a packed stream with flags 0 and 0x10, collect and decode alike.
    std::mt19937 rng(7);
    std::vector<uint16_t> words;
    for (int f = 0; f < 3; ++f) {
        std::vector<uint16_t> p(40);
        for (auto& w : p) w = uint16_t(rng());
        auto s = SoftFrame(p, f == 1 ? 0x6B20 : g7221::kSyncGood);
        words.insert(words.end(), s.begin(), s.end());
    }
    for (int layout : {0, 1}) {
        Handle a, b;
        ASSERT_EQ(a.Set(32000, 7000, layout), 0);
        ASSERT_EQ(b.Set(32000, 7000, layout | 0x10), 0);
        AUDIO_DEC_OUTPUT oa, ob;
        std::vector<uint8_t> pa, pb;
        ASSERT_EQ(a.Decode(Bytes(words, false), oa, pa), 0);
        ASSERT_EQ(b.Decode(Bytes(words, true), ob, pb), 0);
        EXPECT_EQ(oa.nPcmBytes, layout ? 3 * 640 : int(words.size() / 40) * 640);
        EXPECT_EQ(oa.nPcmBytes, ob.nPcmBytes);
        EXPECT_EQ(pa, pb);
        EXPECT_EQ(static_cast<G7221Decoder*>(a.h)->CollectedWords(),
                  static_cast<G7221Decoder*>(b.h)->CollectedWords());
    }
}

TEST(G7221Conceal, RepeatsOnceThenSilence)
{
    for (int bw : {7000, 14000}) {
        G7221Decoder d, ref;
        ASSERT_EQ(d.SetFormat(32000, bw, 0), 0);
        ASSERT_EQ(ref.SetFormat(32000, bw, 0), 0);
        const int n = d.SamplesPerFrame();
        std::mt19937 rng(static_cast<uint32_t>(bw));
        std::vector<int16_t> coefs(static_cast<size_t>(n));
        for (auto& c : coefs) c = int16_t(int(rng() % 4001) - 2000);
        const size_t sz = static_cast<size_t>(n);
        std::vector<int16_t> zero(sz, 0), pd(sz), pr(sz);
        // Bad, bad after a good frame, then bad again: the reference gets the good frame
        // twice, then silence.
        d.SynthesizeFrame(coefs.data(), 1, true, pd.data());
        ref.SynthesizeFrame(coefs.data(), 1, true, pr.data());
        EXPECT_EQ(pd, pr);
        d.SynthesizeFrame(zero.data(), 3, false, pd.data());
        ref.SynthesizeFrame(coefs.data(), 1, true, pr.data());
        EXPECT_EQ(pd, pr);
        bool nonzero = false;
        for (int16_t s : pd) nonzero |= s != 0;
        EXPECT_TRUE(nonzero);
        d.SynthesizeFrame(coefs.data(), 1, false, pd.data());
        ref.SynthesizeFrame(zero.data(), 0, true, pr.data());
        EXPECT_EQ(pd, pr);
        d.SynthesizeFrame(coefs.data(), 1, false, pd.data());
        EXPECT_EQ(pd, zero);
    }
}

TEST(G7221Conceal, CoefficientsAboveCodedBandIgnored)
{
    G7221Decoder a, b;
    ASSERT_EQ(a.SetFormat(24000, 7000, 0), 0);
    ASSERT_EQ(b.SetFormat(24000, 7000, 0), 0);
    std::vector<int16_t> lo(320, 0), hi(320, 0), pa(320), pb(320);
    for (int i = 0; i < 280; ++i) lo[size_t(i)] = hi[size_t(i)] = int16_t(i * 7 % 300 - 150);
    for (int i = 280; i < 320; ++i) hi[size_t(i)] = 9000;
    for (int f = 0; f < 2; ++f) {
        a.SynthesizeFrame(lo.data(), 0, true, pa.data());
        b.SynthesizeFrame(hi.data(), 0, true, pb.data());
        EXPECT_EQ(pa, pb);
    }
}

TEST(G7221Imlt, WithinTwoLsbOfDoubleModel)
{
    for (int n : {320, 640}) {
        G7221Imlt imlt(n);
        std::mt19937 rng(static_cast<uint32_t>(n));
        std::vector<int32_t> overlap(static_cast<size_t>(n / 2), 0);
        std::vector<int16_t> pcm(static_cast<size_t>(n));
        std::vector<double> prevZ(static_cast<size_t>(2 * n), 0.0);
        int worst = 0;
        const int shifts[] = {4, 7, 2, 12, 4, 1, 15, 5};
        for (int shift : shifts) {
            // Mixed scales: full-range words, small words, and a few large lines.
            std::vector<int16_t> c(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const int r = int(rng() % 65536) - 32768;
                c[size_t(i)] = int16_t(shift < 4 ? r / 64 : (i % 5 == 0 ? r : r / 16));
            }
            std::vector<double> x(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) x[size_t(i)] = std::ldexp(double(c[size_t(i)]), -shift);
            const std::vector<double> z = ModelBlock(x);
            imlt.Synthesize(c.data(), shift, overlap.data(), pcm.data());
            for (int i = 0; i < n; ++i) {
                double m = z[size_t(i)] + prevZ[size_t(n + i)];
                m = std::max(-32768.0, std::min(32767.0, std::round(m)));
                worst = std::max(worst, std::abs(int(m) - pcm[size_t(i)]));
            }
            prevZ = z;
        }
        EXPECT_LE(worst, 2) << n;
    }
}

TEST(G7221Imlt, ReconstructsSignalFromForwardTransform)
{
    // A double forward transform of a tone-plus-noise signal, blocks of 2n hopping by n,
    // scaled by 2/n and odd lines negated to undo the inverse's plain sum and signs, then
    // our inverse: frame f gives the samples f n .. f n + n - 1 (the first n are 0).
    for (int n : {320, 640}) {
        const int frames = 6;
        std::vector<double> s(static_cast<size_t>((frames + 1) * n), 0.0);
        std::mt19937 rng(3);
        for (size_t i = size_t(n); i < s.size(); ++i)
            s[i] = 3000 * std::sin(2 * M_PI * 1000.0 * double(i) / (n * 50.0)) + double(rng() % 1001) - 500;
        G7221Imlt imlt(n);
        std::vector<int32_t> overlap(static_cast<size_t>(n / 2), 0);
        std::vector<int16_t> pcm(static_cast<size_t>(n));
        int worst = 0;
        for (int f = 0; f < frames; ++f) {
            std::vector<int16_t> c(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) {
                double acc = 0;
                for (int i = 0; i < 2 * n; ++i) {
                    const double x = s[size_t(f * n + i)] * std::sin(M_PI * (i + 0.5) / (2.0 * n));
                    acc += x * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
                }
                const long v = std::lround(acc * (k & 1 ? -2.0 : 2.0) / n * 4.0);  // shift 2
                ASSERT_LE(std::labs(v), 32767);
                c[size_t(k)] = int16_t(v);
            }
            imlt.Synthesize(c.data(), 2, overlap.data(), pcm.data());
            if (f == 0) continue;
            for (int i = 0; i < n; ++i)
                worst = std::max(worst, std::abs(int(std::lround(s[size_t(f * n + i)])) - pcm[size_t(i)]));
        }
        EXPECT_LE(worst, 8) << n;  // coefficients rounded to quarters
    }
}
}  // namespace G7221Test_cpp
