// Test-side writer of H.26L frames: the 20-byte frame header, Exp-Golomb codes, the
// three level/run mappings and macroblock syntax. Streams are built from the syntax
// rules alone, so the decoder's output can be checked against closed forms.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace h26lw {

class BitWriter {
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void bit(int b)
    {
        if (pos_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= uint8_t(0x80 >> (pos_ % 8));
        ++pos_;
    }
    void ue(uint32_t v)
    {
        int L = 0;
        while ((uint64_t(1) << (L + 1)) <= uint64_t(v) + 1) ++L;
        put(0, L);
        put(v + 1, L + 1);
    }
    void se(int v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
    // A codeword of length 2L + 1 with information bits `info`.
    void code(int L, uint32_t info) { ue((1u << L) - 1 + info); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t bits() const { return pos_; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

struct LR {
    int level, run;
};

// Short-code tables of the three mappings by codeword length 3, 5, 7, 9.
inline const std::vector<std::vector<LR>>& short_table(char m)
{
    static const std::vector<std::vector<LR>> A = {
        {{1, 0}}, {{1, 1}, {1, 2}}, {{2, 0}, {1, 3}, {1, 4}, {1, 5}},
        {{3, 0}, {2, 1}, {2, 2}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {4, 0}}};
    static const std::vector<std::vector<LR>> B = {
        {{1, 0}}, {{1, 1}, {2, 0}}, {{1, 2}, {3, 0}, {4, 0}, {5, 0}},
        {{1, 3}, {1, 4}, {2, 1}, {3, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}};
    static const std::vector<std::vector<LR>> C = {{{1, 0}}, {{2, 0}, {1, 1}}};
    return m == 'A' ? A : (m == 'B' ? B : C);
}

// Writes one (level, run) pair, level != 0, with mapping 'A', 'B' or 'C'.
inline void level_run(BitWriter& w, char m, int level, int run)
{
    const uint32_t sign = level < 0 ? 1 : 0;
    const int a = std::abs(level);
    const auto& tab = short_table(m);
    for (size_t li = 0; li < tab.size(); ++li)
        for (size_t i = 0; i < tab[li].size(); ++i)
            if (tab[li][i].level == a && tab[li][i].run == run) {
                w.code(int(li) + 1, uint32_t(2 * i) + sign);
                return;
            }
    static const int levA[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    static const int levB[8] = {9, 3, 1, 1, 1, 0, 0, 0};
    static const int levC[4] = {2, 1, 0, 0};
    const int runs = m == 'A' ? 16 : (m == 'B' ? 8 : 4);
    if (run >= runs) throw std::invalid_argument("run out of range");
    const int shiftL = m == 'A' ? 5 : (m == 'B' ? 4 : 3);  // info / 2^shiftL is the level part
    for (int L = (m == 'C' ? 3 : 5); L <= 15; ++L) {
        int k;
        if (m == 'A')
            k = a - (1 << (L - 5)) - levA[run];
        else if (m == 'B')
            k = a - (1 << (L - 4)) - levB[run] + 1;
        else
            k = a - (1 << (L - 3)) - levC[run];
        if (k >= 0 && k < (1 << (L - shiftL))) {
            w.code(L, sign + uint32_t(2 * run) + (uint32_t(k) << shiftL));
            return;
        }
    }
    throw std::invalid_argument("level out of range");
}

inline void eob(BitWriter& w) { w.ue(0); }

// One scan: the pairs, then the end of the block.
inline void scan(BitWriter& w, char m, const std::vector<LR>& pairs)
{
    for (const LR& p : pairs) level_run(w, m, p.level, p.run);
    eob(w);
}

// Frame header fields.
struct Header {
    uint32_t first_size = 0;
    uint32_t flags = 0;
    int8_t init_qp = 16;
};

inline void le32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// A frame of one or two coded pictures (the second is the second field).
inline std::vector<uint8_t> frame(const Header& h, const std::vector<uint8_t>& first,
                                  const std::vector<uint8_t>& second = {})
{
    std::vector<uint8_t> out(20, 0);
    le32(out, 4, second.empty() ? h.first_size : uint32_t(first.size()));
    le32(out, 8, h.flags);
    out[12] = uint8_t(h.init_qp);
    le32(out, 16, uint32_t(first.size() + second.size()));
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// Coefficients of an intra 16x16 macroblock, as level/run lists.
struct I16Coeffs {
    std::vector<LR> dc;                 // mapping A
    std::vector<LR> ac[16];             // by 8x8 block and 4x4 block inside it; mapping A
    std::vector<LR> cdc[2];             // mapping C
    std::vector<LR> cac[2][4];          // mapping A
};

// Intra 16x16 macroblock: `type_base` is 1 in I pictures, 7 in P pictures (mb_type
// before the P offset is applied by the writer), 24 in B pictures.
inline void i16_macroblock(BitWriter& w, int type_base, int mode, int cbp_index, int dqp, const I16Coeffs& c,
                           bool p_picture)
{
    const int value = type_base + mode + 4 * cbp_index;
    w.ue(uint32_t(p_picture ? value - 1 : value));
    w.se(dqp);
    scan(w, 'A', c.dc);
    static const int kCbp[6] = {0, 16, 32, 15, 31, 47};
    const int cbp = kCbp[cbp_index];
    for (int k = 0; k < 4; ++k)
        if ((cbp >> k) & 1)
            for (int b = 0; b < 4; ++b) scan(w, 'A', c.ac[4 * k + b]);
    if (cbp >= 16)
        for (int p = 0; p < 2; ++p) scan(w, 'C', c.cdc[p]);
    if (cbp >= 32)
        for (int p = 0; p < 2; ++p)
            for (int b = 0; b < 4; ++b) scan(w, 'A', c.cac[p][b]);
}

// Index of a coded block pattern in the inter (or intra) mapping table.
inline int cbp_index(int cbp, bool intra)
{
    static const int kIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
    static const int kInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};
    const int* t = intra ? kIntra : kInter;
    for (int i = 0; i < 48; ++i)
        if (t[i] == cbp) return i;
    throw std::invalid_argument("cbp");
}

}  // namespace h26lw
