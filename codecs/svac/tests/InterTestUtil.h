// Helpers of the P- and B-picture tests: writer streams of small pictures, whole-picture
// models of the prediction, and a fixture that decodes units into pictures.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "MacroblockTestUtil.h"
#include "SvacInterWriter.h"

namespace svac_test {

// Builds small coded streams, decodes them and computes the pictures they should give, so that
// inter prediction can be compared with the decoder's output sample by sample. A Config is turned
// into parameter sets, from which i_picture() codes textured intra content and inter_picture()
// codes macroblocks through a callback. decode_all() feeds such units to the decoder and returns
// its pictures; predict(), average() and paste() then derive the expected picture from decoded
// references, and diff() names the first mismatch. Units must be passed in decoding order, since
// they share one decoder context.
class InterPicture : public DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        fill_missing_mc(&svac_dsp);
    }

    // Decodes the units one call each, in a fresh context, and collects the pictures
    // put out.
    std::vector<Planes> decode_all(const std::vector<std::vector<uint8_t>>& units)
    {
        // Reopening drops the state of earlier decodes, so one test can call this for several
        // streams. The new context stays open in ctx on return.
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        std::vector<Planes> out;
        for (const std::vector<uint8_t>& u : units) {
            // A failed unit is recorded but the loop goes on; gtest's ASSERT macros cannot be used
            // in a function that returns a value.
            EXPECT_GE(decode(u), 0);
            Planes p;
            // One unit may yield no picture or several, so indices in the result need not match
            // those of the units.
            while (take_picture(ctx, &p))
                out.push_back(p);
        }
        return out;
    }
};

struct Config {
    bool aec;
    int depth; // luma bit depth minus 8
    int cf;    // chroma format
};

// Format 1 runs with both entropy coders at both depths; formats 2 and 0 are only sampled, format
// 0 with vlc at 8 bits alone.
inline const Config kConfigs[] = {
    {false, 0, 1}, {true, 0, 1}, {false, 2, 1}, {true, 2, 1}, {false, 0, 2}, {true, 0, 2}, {false, 0, 0}, {true, 2, 2},
};

inline std::string name(const Config& c)
{
    return std::string(c.aec ? "arithmetic" : "vlc") + " depth+" + std::to_string(c.depth) + " format " +
           std::to_string(c.cf);
}

inline SpsValues make_sps(const Config& c, int w = 4, int h = 3)
{
    SpsValues s;
    s.mb_width = w;
    s.mb_height = h;
    s.chroma_format_idc = c.cf;
    // Luma and chroma share one depth.
    s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = c.depth;
    return s;
}

inline PpsValues make_pps(const Config& c)
{
    PpsValues p;
    p.arithmetic = c.aec;
    p.pic_qp = 26;
    return p;
}

// Textured intra macroblocks: 8x8 prediction with coded coefficients in every block.
inline std::vector<IntraMb> textured(int count, int cf, unsigned seed)
{
    std::mt19937 rng(seed);
    // Taking the raw generator output modulo n keeps the streams identical on every standard
    // library, which the standard distributions would not guarantee.
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    std::vector<IntraMb> mbs;
    mbs.resize(size_t(count));
    for (IntraMb& m : mbs) {
        m.type = 1;
        // The low four bits are always set; the result is 15 for format 0, 63 for format 1 and 255
        // for format 2.
        m.cbp = 15 | (cf == 1 ? 0x30 : (cf == 2 ? 0xF0 : 0));
        auto coefs = [&] {
            std::vector<Coef> v;
            int pos = 0;
            for (int k = 0; k < 8; ++k) {
                // run1 includes the coefficient's own position, so it is at least 1, and pos
                // counts the positions used so far, which may not pass 64.
                const int run1 = 1 + rnd(4);
                if (pos + run1 > 64)
                    break;
                pos += run1;
                const int mag = 1 + rnd(k == 0 ? 40 : 8);
                v.push_back({run1, rnd(2) ? mag : -mag});
            }
            return v;
        };
        for (int i = 0; i < 4; ++i) {
            m.luma[i] = coefs();
            // Chroma is drawn even for format 0, so a given seed yields the same luma coefficients
            // in every format.
            m.chroma[i] = coefs();
        }
    }
    return mbs;
}

inline std::vector<uint8_t> i_picture(const SpsValues& sps, const PpsValues& pps, int pd, unsigned seed, bool idr = true,
                               bool enh = false)
{
    SliceHeaderValues sh;
    sh.picture_distance = pd;
    // An enhancement picture doubles both dimensions: 4x3 macroblocks become 8x6, that is 48
    // instead of 12.
    const int n = (enh ? 4 : 1) * sps.mb_width * sps.mb_height;
    return intra_slice(sps, pps, sh, textured(n, sps.chroma_format_idc, seed), enh ? (idr ? 4 : 3) : (idr ? 2 : 1));
}

using MbFill = std::function<void(InterSliceWriter&, BitWriter&, int addr, bool last)>;

// One P (kind 2) or B (kind 3) picture whose macroblocks fill() writes.
inline std::vector<uint8_t> inter_picture(const SpsValues& sps, const PpsValues& pps, int pd, int kind, const MbFill& fill,
                                   bool single_ref = true, bool enh = false)
{
    const int scale = enh ? 2 : 1;
    SliceHeaderValues sh;
    sh.picture_distance = pd;
    sh.slice_type = kind == 2 ? 0 : 1;
    sh.single_ref = single_ref;
    BitWriter bw;
    // The header must enter bw before any macroblock, as both go into the same payload.
    write_slice_header(bw, sh, sps, pps, enh ? 3 : 1);
    // Only a P picture with more than one reference gets the reference syntax.
    const bool ref_syntax = kind == 2 && !single_ref;
    InterSliceWriter w(scale * sps.mb_width, sps.chroma_format_idc, pps.arithmetic, kind, ref_syntax, pps.fixed_qp);
    const int n = scale * scale * sps.mb_width * sps.mb_height;
    for (int a = 0; a < n; ++a)
        fill(w, bw, a, a + 1 == n);
    return nal_unit(enh ? 3 : 1, w.payload(bw));
}

inline MbFill all_skip()
{
    return [](InterSliceWriter& w, BitWriter& bw, int, bool last) { w.skip(bw, last); };
}

// Every macroblock of the given type with one vector v: the first codes v as its
// difference, the others (whose neighbours all carry v) code none.
inline MbFill uniform(int type, Mv v)
{
    // Captured by value, so the callback may outlive this call.
    return [type, v](InterSliceWriter& w, BitWriter& bw, int addr, bool last) {
        InterMb m;
        m.type = type;
        const Mv d = addr == 0 ? v : Mv{};
        m.mvd[0] = m.mvd[1] = d;
        w.coded(bw, m, last);
    };
}

// Whole-picture model of one list's prediction with vector v (quarter samples).
inline Planes predict(const Planes& ref, Mv v)
{
    Planes out = ref;
    const int maxv = ref.bit_depth > 8 ? 1023 : 255;
    auto clampi = [](int a, int lo, int hi) { return a < lo ? lo : (a > hi ? hi : a); };
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const int qx = 4 * x + v.x, qy = 4 * y + v.y;
            // The shift rounds down and the mask stays non-negative, so negative positions split
            // correctly: qx = -3 gives ix = -1 and fraction 1, as -4 + 1 = -3.
            const int ix = qx >> 2, iy = qy >> 2;
            auto s = [&](int i, int j) {
                // Clamping each tap separately, not the block position, repeats the border samples
                // outside the picture.
                return int(ref.Y(clampi(ix + i, 0, ref.width - 1), clampi(iy + j, 0, ref.height - 1)));
            };
            out.y[size_t(y) * size_t(ref.width) + size_t(x)] = uint16_t(luma_model(s, qx & 3, qy & 3, maxv));
        }
    if (ref.u.empty())
        return out;
    const bool is422 = ref.chroma_format == 2;
    for (int y = 0; y < ref.ch; ++y)
        for (int x = 0; x < ref.cw; ++x) {
            const int qx = 8 * x + v.x;
            // Format 2 has full chroma height, so v.y counts quarters of a chroma row there, but
            // eighths in format 1.
            const int qy = is422 ? 4 * y + v.y : 8 * y + v.y;
            const int cx = qx >> 3, cy = is422 ? qy >> 2 : qy >> 3;
            // Quarters are doubled to the eighths chroma_model() takes: qy = 5 gives cy = 1 and fy
            // = 2.
            const int fx = qx & 7, fy = is422 ? (qy << 1) & 7 : qy & 7;
            for (int p = 0; p < 2; ++p) {
                const std::vector<uint16_t>& pl = p ? ref.v : ref.u;
                auto s = [&](int i, int j) {
                    return int(pl[size_t(clampi(cy + j, 0, ref.ch - 1)) * size_t(ref.cw) +
                                  size_t(clampi(cx + i, 0, ref.cw - 1))]);
                };
                (p ? out.v : out.u)[size_t(y) * size_t(ref.cw) + size_t(x)] = uint16_t(chroma_model(s, fx, fy));
            }
        }
    return out;
}

inline Planes average(const Planes& a, const Planes& b)
{
    Planes out = a;
    auto avg = [](std::vector<uint16_t>& o, const std::vector<uint16_t>& x, const std::vector<uint16_t>& y) {
        // Halves round up: 10 and 11 give 11. The sum is formed in int, so 16-bit samples cannot
        // overflow. Both pictures must have the same plane sizes.
        for (size_t i = 0; i < o.size(); ++i)
            o[i] = uint16_t((x[i] + y[i] + 1) >> 1);
    };
    avg(out.y, a.y, b.y);
    avg(out.u, a.u, b.u);
    avg(out.v, a.v, b.v);
    return out;
}

// First differing sample, for messages.
inline std::string diff(const Planes& a, const Planes& b)
{
    auto first = [](const char* n, const std::vector<uint16_t>& x, const std::vector<uint16_t>& y, int w) {
        if (x.size() != y.size())
            return std::string(n) + " sizes differ";
        // The width divides only after a mismatch, so empty chroma planes compare equal whatever
        // their width.
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] != y[i])
                return std::string(n) + " at (" + std::to_string(i % size_t(w)) + ", " +
                       std::to_string(i / size_t(w)) + "): " + std::to_string(x[i]) + " vs " + std::to_string(y[i]);
        return std::string();
    };
    std::string r = first("Y", a.y, b.y, a.width);
    if (r.empty())
        r = first("U", a.u, b.u, a.cw);
    if (r.empty())
        r = first("V", a.v, b.v, a.cw);
    return r;
}


// The model picture with the given region (luma samples, chroma scaled by the format)
// taken from another picture.
inline void paste(Planes& to, const Planes& from, int x0, int y0, int w, int h)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            to.y[size_t(y) * size_t(to.width) + size_t(x)] = from.Y(x, y);
    if (to.u.empty())
        return;
    // Chroma rows are halved except in format 2, columns in both formats. The region must lie
    // inside both pictures and should have even bounds: x0 = 16, w = 16 covers chroma columns 8 to
    // 15.
    const int sy = to.chroma_format == 2 ? 1 : 2;
    for (int y = y0 / sy; y < (y0 + h) / sy; ++y)
        for (int x = x0 / 2; x < (x0 + w) / 2; ++x) {
            to.u[size_t(y) * size_t(to.cw) + size_t(x)] = from.U(x, y);
            to.v[size_t(y) * size_t(to.cw) + size_t(x)] = from.V(x, y);
        }
}


} // namespace svac_test

// Comparing with the empty string makes gtest print the first differing sample instead of whole
// planes; what is streamed after it and may itself chain further values.
#define EXPECT_PLANES_EQ(a, b, what) EXPECT_EQ(svac_test::diff(a, b), "") << what
