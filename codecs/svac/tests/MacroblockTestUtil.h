// Helpers of the macroblock-layer tests: whole pictures built from macroblock syntax,
// decoded through the entry points, and their planes copied out.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "StreamTestUtil.h"
#include "SvacSliceWriter.h"

namespace svac_test {

// The planes of one decoded picture, samples widened to 16 bits.
struct Planes {
    int width = 0, height = 0, cw = 0, ch = 0, layer = -1, bit_depth = 0, chroma_format = -1;
    std::vector<uint16_t> y, u, v;
    uint16_t Y(int x, int yy) const { return y[size_t(yy) * size_t(width) + size_t(x)]; }
    uint16_t U(int x, int yy) const { return u[size_t(yy) * size_t(cw) + size_t(x)]; }
    uint16_t V(int x, int yy) const { return v[size_t(yy) * size_t(cw) + size_t(x)]; }
};

// FNV-1a over pictures' sizes and samples, in output order; with_layer also takes each
// picture's layer and bit depth (the pinned values of a test depend on which it chose).
struct PictureHash {
    explicit PictureHash(bool with_layer = false) : with_layer(with_layer) {}
    uint64_t h = 1469598103934665603ull;
    bool with_layer;
    void add(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
    void add(const Planes& p)
    {
        add(uint64_t(p.width) << 32 | uint32_t(p.height));
        if (with_layer)
            add(uint64_t(p.layer + 1) << 32 | uint32_t(p.bit_depth));
        for (const std::vector<uint16_t>* plane : {&p.y, &p.u, &p.v}) {
            add(plane->size());
            for (uint16_t s : *plane)
                h = (h ^ s) * 1099511628211ull;
        }
    }
};

inline void copy_plane(std::vector<uint16_t>& out, const uint8_t* p, int stride, int w, int h, int bytes)
{
    out.resize(size_t(w) * size_t(h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const uint8_t* s = p + ptrdiff_t(r) * stride + ptrdiff_t(c) * bytes;
            uint16_t v = bytes == 1 ? s[0] : uint16_t(s[0] | (s[1] << 8));
            if (bytes == 2)
                std::memcpy(&v, s, 2);
            out[size_t(r) * size_t(w) + size_t(c)] = v;
        }
}

// Takes, copies and releases the next output picture; false when none waits.
inline bool take_picture(SVAC_Context* ctx, Planes* out)
{
    SVAC_OutputFrame f{};
    if (SVAC_Get_OutputFrame(ctx, &f) != 0)
        return false;
    const int bytes = f.bit_depth > 8 ? 2 : 1;
    out->width = f.width;
    out->height = f.height;
    out->layer = f.layer;
    out->bit_depth = f.bit_depth;
    out->chroma_format = f.chroma_format;
    copy_plane(out->y, f.plane_y, f.stride_y, f.width, f.height, bytes);
    if (f.plane_u) {
        out->cw = f.width / 2;
        out->ch = f.chroma_format == 2 ? f.height : f.height / 2;
        copy_plane(out->u, f.plane_u, f.stride_u, out->cw, out->ch, bytes);
        copy_plane(out->v, f.plane_v, f.stride_v, out->cw, out->ch, bytes);
    }
    EXPECT_EQ(SVAC_Release_OutputFrame(ctx, &f), 0);
    return true;
}

// A slice NAL unit of intra macroblocks mbs starting at the header's first_mb.
inline std::vector<uint8_t> intra_slice(const SpsValues& sps, const PpsValues& pps, const SliceHeaderValues& sh,
                                        const std::vector<IntraMb>& mbs, int nal_type = 2, bool last = true)
{
    static const int kKind[3] = {2, 3, 1}; // slice_type 0 P, 1 B, 2 I
    BitWriter bw;
    write_slice_header(bw, sh, sps, pps, nal_type);
    const bool enh = sps.svc && (nal_type == 3 || nal_type == 4);
    const int width = enh ? 2 * sps.mb_width : sps.mb_width;
    SliceDataWriter sw(width, sps.chroma_format_idc, pps.arithmetic, enh, pps.fixed_qp || sh.fixed_slice_qp);
    sw.set_slice_kind(kKind[sh.slice_type % 3]);
    sw.set_field(!sps.progressive && sh.field_pic);
    for (size_t i = 0; i < mbs.size(); ++i)
        sw.intra(bw, mbs[i], last && i + 1 == mbs.size());
    return nal_unit(nal_type, sw.payload(bw));
}

// A random intra macroblock for the chroma format cf that both entropy modes can carry:
// random modes, patterns and quantiser deltas, coefficients in every coded block, and in
// an enhancement layer (enh) a random base_intra flag.
inline IntraMb random_intra_mb(std::mt19937& rng, int cf, bool enh = false)
{
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    IntraMb m;
    m.type = rnd(2);
    m.base_intra = enh ? rnd(2) : 0;
    for (int i = 0; i < 16; ++i) {
        m.pred_flag[i] = rnd(3) == 0;
        m.rem_mode[i] = rnd(4);
    }
    m.chroma_mode[0] = rnd(4);
    m.chroma_mode[1] = rnd(4);
    const int chroma_bits = cf == 1 ? 2 : (cf == 2 ? 4 : 0);
    m.cbp = rnd(16) | (rnd(1 << chroma_bits) << 4);
    if (cf == 1 && (m.cbp >> 4) == 3 && rnd(2))
        m.cbp &= 15;
    for (int i = 0; i < 4; ++i)
        m.cbp4x4[i] = 1 + rnd(15);
    m.qp_delta = rnd(7) - 3;
    auto coefs = [&](int n) {
        std::vector<Coef> v;
        int pos = 0;
        const int count = 1 + rnd(n == 8 ? 12 : 6);
        for (int k = 0; k < count && pos < n * n; ++k) {
            const int run1 = 1 + (rnd(3) == 0 ? rnd(n * n - pos) : rnd(3));
            if (pos + run1 > n * n)
                break;
            pos += run1;
            const int mag = rnd(4) == 0 ? 1 + rnd(200) : 1 + rnd(3);
            v.push_back({run1, rnd(2) ? mag : -mag});
        }
        if (v.empty())
            v.push_back({1, 1});
        return v;
    };
    for (int i = 0; i < 16; ++i)
        m.luma[i] = coefs(m.type == 0 ? 4 : 8);
    for (int i = 0; i < 4; ++i)
        m.chroma[i] = coefs(8);
    return m;
}

inline std::vector<uint8_t> headers(const SpsValues& sps, const PpsValues& pps)
{
    std::vector<uint8_t> out = sps_unit(sps);
    append(out, pps_unit(pps, sps));
    return out;
}

// A decoder test that decodes single I pictures built from macroblock syntax.
class IntraPictureTest : public DecoderTest {
protected:
    // Decodes one I picture and returns it.
    Planes decode_picture(const SpsValues& sps, const PpsValues& pps, const SliceHeaderValues& sh,
                          const std::vector<IntraMb>& mbs)
    {
        std::vector<uint8_t> s = headers(sps, pps);
        append(s, intra_slice(sps, pps, sh, mbs));
        EXPECT_GE(decode(s), 0);
        Planes p;
        EXPECT_TRUE(take_picture(ctx, &p));
        return p;
    }
};

} // namespace svac_test
