// Shared helpers of the H.26L decoder tests: an arena-owning decoder, picture writers
// and a sample model of motion-compensated prediction.
#pragma once

#include "H26lWriter.h"
#include "h26ldec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace h26lt {

using h26lw::BitWriter;
using h26lw::LR;

struct Planes {
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
    bool operator==(const Planes& o) const { return w == o.w && h == o.h && y == o.y && u == o.u && v == o.v; }
    uint8_t Y(int x, int yy) const { return y[size_t(yy) * w + x]; }
};

inline Planes grab(const uint8_t* y, const uint8_t* u, const uint8_t* v, int ys, int cs, int w, int h)
{
    Planes p;
    p.w = w;
    p.h = h;
    for (int r = 0; r < h; ++r) p.y.insert(p.y.end(), y + r * ys, y + r * ys + w);
    for (int r = 0; r < h / 2; ++r) {
        p.u.insert(p.u.end(), u + r * cs, u + r * cs + w / 2);
        p.v.insert(p.v.end(), v + r * cs, v + r * cs + w / 2);
    }
    return p;
}

// A copy of some bytes in pages that are then made read-only, so that any write to
// them faults.
class ReadOnlyBytes {
public:
    explicit ReadOnlyBytes(const std::vector<uint8_t>& bytes)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_ = (bytes.size() + page - 1) / page * page;
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        std::memcpy(p, bytes.data(), bytes.size());
        if (mprotect(p, size_, PROT_READ) != 0) std::abort();
        data_ = static_cast<const uint8_t*>(p);
    }
    ~ReadOnlyBytes() { munmap(const_cast<uint8_t*>(data_), size_); }
    ReadOnlyBytes(const ReadOnlyBytes&) = delete;
    ReadOnlyBytes& operator=(const ReadOnlyBytes&) = delete;
    const uint8_t* data() const { return data_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// One decoder instance in an arena of its own, opened on the first frame.
class Dec {
public:
    explicit Dec(int width, int height, int refs = 5, size_t arena = 14680064, int syntax_option = 0,
                 int constrained_intra = 0)
        : w_(width), h_(height), refs_(refs), syntax_option_(syntax_option), constrained_(constrained_intra),
          arena_(arena)
    {
    }
    // Decodes one frame; opens the decoder first when needed (returns -100 if that fails).
    int decode(const std::vector<uint8_t>& data, int coding_type, int b_count = 0)
    {
        return decode(data.data(), data.size(), coding_type, b_count);
    }
    int decode(const uint8_t* data, size_t size, int coding_type, int b_count = 0)
    {
        H26L_InputData in{};
        in.width = w_;
        in.height = h_;
        in.pic.width = w_;
        in.pic.height = h_;
        in.pic.data = data;
        in.pic.capacity = 1048576;
        in.pic.length = int32_t(size);
        in.pic.coding_type = coding_type;
        in.pic.b_count = b_count;
        if (!handle_) {
            mem_.aux_size = 184320;
            mem_.cur = arena_.data();
            mem_.left = int32_t(arena_.size());
            H26L_OpenParam op{};
            op.syntax_option = syntax_option_;
            op.constrained_intra = constrained_;
            op.num_ref_frames = refs_;
            op.mem = &mem_;
            op.pic = &in.pic;
            handle_ = H26L_Open(&op);
            if (!handle_) return -100;
        }
        out = H26L_OutputFrame{};
        const int rc = H26L_Decode(handle_, &in, &out);
        last = in.pic;
        return rc;
    }
    Planes frame() const { return grab(out.y, out.u, out.v, out.y_stride, out.c_stride, w_, h_); }
    Planes top() const { return grab(out.top_y, out.top_u, out.top_v, out.y_stride, out.c_stride, w_, h_ / 2); }
    Planes bottom() const { return grab(out.bot_y, out.bot_u, out.bot_v, out.y_stride, out.c_stride, w_, h_ / 2); }
    // Hands back the picture the decoder still holds (into `out`).
    int flush()
    {
        out = H26L_OutputFrame{};
        return H26L_Flush(handle_, &out);
    }
    void* handle() const { return handle_; }
    const H26L_MemBlock& mem() const { return mem_; }

    H26L_OutputFrame out{};
    H26L_PictureInfo last{};

private:
    int w_, h_, refs_, syntax_option_, constrained_;
    std::vector<uint8_t> arena_;
    H26L_MemBlock mem_{};
    void* handle_ = nullptr;
};

// ---- Picture writers

// Intra 16x16 macroblock with DC prediction whose sixteen blocks all get the DC level
// `dc` (one level at position 0 of the DC scan), without AC or chroma.
inline void flat_i16_mb(BitWriter& w, int dc, bool p_picture, int dqp = 0)
{
    h26lw::I16Coeffs c;
    if (dc) c.dc = {{dc, 0}};
    if (p_picture) w.ue(0);  // skip run
    h26lw::i16_macroblock(w, p_picture ? 7 : 1, 2, 0, dqp, c, p_picture);
}

// A picture whose first macroblock carries `dc` and all others predict from it: with
// init_qp 16 every sample becomes 128 + dc.
inline std::vector<uint8_t> flat_picture(int mbs, int dc, bool p_picture = false)
{
    BitWriter w;
    for (int i = 0; i < mbs; ++i) flat_i16_mb(w, i == 0 ? dc : 0, p_picture);
    return w.bytes();
}

// Intra 4x4 macroblocks with rank-0 modes and no residual: every sample is 128.
inline std::vector<uint8_t> flat_i4_picture(int mbs, bool mode8x8)
{
    BitWriter w;
    for (int m = 0; m < mbs; ++m) {
        w.ue(0);
        for (int i = 0; i < (mode8x8 ? 2 : 8); ++i) w.ue(0);
        w.ue(uint32_t(h26lw::cbp_index(0, true)));
    }
    return w.bytes();
}

// Random level/run pairs over `positions` positions, at most `max_pairs`.
inline std::vector<LR> random_pairs(std::mt19937& g, int positions, int max_pairs, int max_level, int max_run)
{
    std::vector<LR> out;
    int used = 0;
    const int n = int(g() % unsigned(max_pairs + 1));
    for (int i = 0; i < n; ++i) {
        const int run = int(g() % unsigned(max_run + 1));
        if (used + run + 1 > positions) break;
        used += run + 1;
        int level = 1 + int(g() % unsigned(max_level));
        if (g() & 1) level = -level;
        out.push_back({level, run});
    }
    return out;
}

// An intra 16x16 macroblock (DC prediction) with random coefficients everywhere.
inline void textured_i16_mb(BitWriter& w, std::mt19937& g, bool p_picture)
{
    h26lw::I16Coeffs c;
    c.dc = random_pairs(g, 16, 4, 40, 2);
    for (auto& b : c.ac) b = random_pairs(g, 15, 3, 12, 3);
    for (auto& b : c.cdc) b = random_pairs(g, 4, 2, 8, 1);
    for (auto& p : c.cac)
        for (auto& b : p) b = random_pairs(g, 15, 2, 8, 3);
    h26lw::i16_macroblock(w, p_picture ? 7 : 1, 2, 5, 0, c, p_picture);
}

// A textured picture of intra 16x16 (DC prediction, all coefficients) and intra 4x4
// macroblocks. In P pictures every macroblock is coded intra.
inline std::vector<uint8_t> textured_picture(int mbs, uint32_t seed, bool p_picture = false, bool with_i4 = true)
{
    std::mt19937 g(seed);
    BitWriter w;
    for (int m = 0; m < mbs; ++m) {
        if (p_picture) w.ue(0);
        if (with_i4 && m % 3 == 1) {
            w.ue(p_picture ? 5 : 0);  // intra 4x4 (P value 6)
            for (int i = 0; i < 8; ++i) w.ue(g() % 36);
            const int cbp = int(g() % 48);
            w.ue(uint32_t(h26lw::cbp_index(cbp, true)));
            if (cbp) w.se(0);
            for (int k = 0; k < 4; ++k)
                if ((cbp >> k) & 1)
                    for (int b = 0; b < 4; ++b)
                        for (int pass = 0; pass < 2; ++pass) h26lw::scan(w, 'B', random_pairs(g, 8, 3, 12, 2));
            if (cbp >= 16)
                for (int p = 0; p < 2; ++p) h26lw::scan(w, 'C', random_pairs(g, 4, 2, 6, 1));
            if (cbp >= 32)
                for (int p = 0; p < 2; ++p)
                    for (int b = 0; b < 4; ++b) h26lw::scan(w, 'A', random_pairs(g, 15, 2, 8, 3));
            continue;
        }
        textured_i16_mb(w, g, p_picture);
    }
    return w.bytes();
}

// A P picture of 16x16 macroblocks that all carry the vector (vx, vy) and no residual.
inline std::vector<uint8_t> uniform_mv_picture(int mbs, int vx, int vy)
{
    BitWriter w;
    for (int m = 0; m < mbs; ++m) {
        w.ue(0);  // skip run
        w.ue(0);  // mb_type 1: 16x16
        w.se(m == 0 ? vx : 0);
        w.se(m == 0 ? vy : 0);
        w.ue(0);  // cbp 0
    }
    return w.bytes();
}

// A P or B picture whose macroblocks are all skipped.
inline std::vector<uint8_t> skipped_picture(int mbs)
{
    BitWriter w;
    w.ue(uint32_t(mbs));
    return w.bytes();
}

// ---- Prediction model, straight from the sample formulas

inline int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

struct Plane {
    const std::vector<uint8_t>* s;
    int w, h;
    int at(int x, int y) const { return (*s)[size_t(clampi(y, 0, h - 1)) * w + clampi(x, 0, w - 1)]; }
};

inline int luma_sample(const Plane& p, int x, int y, int vx, int vy, bool quarter)
{
    static const int taps[4][4] = {{1, 0, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
    const int xi = x + (vx >> 2), yi = y + (vy >> 2), xf = vx & 3, yf = vy & 3;
    auto s = [&](int i, int j) { return p.at(xi + i, yi + j); };
    if (!quarter) {
        if (xf == 2 && yf == 0) return (s(0, 0) + s(1, 0) + 1) >> 1;
        if (xf == 0 && yf == 2) return (s(0, 0) + s(0, 1) + 1) >> 1;
        if (xf == 2 && yf == 2) {
            const int a = (s(0, 0) + s(1, 0) + 1) >> 1, b = (s(0, 1) + s(1, 1) + 1) >> 1;
            return (a + b + 1) >> 1;
        }
        return s(0, 0);
    }
    if (xf == 0 && yf == 0) return s(0, 0);
    if (yf == 0) {
        int S = 0;
        for (int k = 0; k < 4; ++k) S += taps[xf][k] * s(k - 1, 0);
        return clampi(xf == 2 ? (S + 7) >> 4 : (S + 31) >> 6, 0, 255);
    }
    if (xf == 0) {
        int S = 0;
        for (int k = 0; k < 4; ++k) S += taps[yf][k] * s(0, k - 1);
        return clampi(yf == 2 ? (S + 8) >> 4 : (S + 32) >> 6, 0, 255);
    }
    const int r = (xf == 2 && yf == 2) ? 1 : ((xf == 2 || yf == 2) ? 4 : 16);
    const int sh = (xf == 2 && yf == 2) ? 1 : ((xf == 2 || yf == 2) ? 3 : 5);
    int S = 0;
    for (int k = 0; k < 4; ++k) {
        int m = 0;
        for (int j = 0; j < 4; ++j) m += taps[yf][j] * s(k - 1, j - 1);
        S += taps[xf][k] * ((m + r) >> sh);
    }
    return clampi((S + 63) >> 7, 0, 255);
}

inline int chroma_sample(const Plane& p, int x, int y, int vx, int vy)
{
    const int xi = x + (vx >> 3), yi = y + (vy >> 3), dx = vx & 7, dy = vy & 7;
    return ((8 - dx) * (8 - dy) * p.at(xi, yi) + dx * (8 - dy) * p.at(xi + 1, yi) + (8 - dx) * dy * p.at(xi, yi + 1) +
            dx * dy * p.at(xi + 1, yi + 1) + 32) >>
           6;
}

// The whole picture predicted with one vector.
inline Planes predict(const Planes& ref, int vx, int vy, bool quarter)
{
    Planes out = ref;
    const Plane Y{&ref.y, ref.w, ref.h}, U{&ref.u, ref.w / 2, ref.h / 2}, V{&ref.v, ref.w / 2, ref.h / 2};
    for (int y = 0; y < ref.h; ++y)
        for (int x = 0; x < ref.w; ++x) out.y[size_t(y) * ref.w + x] = uint8_t(luma_sample(Y, x, y, vx, vy, quarter));
    for (int y = 0; y < ref.h / 2; ++y)
        for (int x = 0; x < ref.w / 2; ++x) {
            out.u[size_t(y) * (ref.w / 2) + x] = uint8_t(chroma_sample(U, x, y, vx, vy));
            out.v[size_t(y) * (ref.w / 2) + x] = uint8_t(chroma_sample(V, x, y, vx, vy));
        }
    return out;
}

inline Planes average(const Planes& a, const Planes& b)
{
    Planes o = a;
    for (size_t i = 0; i < o.y.size(); ++i) o.y[i] = uint8_t((a.y[i] + b.y[i] + 1) >> 1);
    for (size_t i = 0; i < o.u.size(); ++i) {
        o.u[i] = uint8_t((a.u[i] + b.u[i] + 1) >> 1);
        o.v[i] = uint8_t((a.v[i] + b.v[i] + 1) >> 1);
    }
    return o;
}

}  // namespace h26lt
