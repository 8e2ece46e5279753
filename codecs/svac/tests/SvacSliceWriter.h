// Test-side writer of slice data from explicit macroblock syntax values: intra
// macroblocks of I slices in variable-length coding (into the slice header's bit
// writer) or in arithmetic coding (through CabacEncoder, the inverse of the decoding
// engine). The writer keeps the neighbour state the arithmetic contexts depend on, for
// slices that start at macroblock 0 without regions of interest.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "CabacEncoder.h"
#include "SvacStreamWriter.h"
#include "decoder_internal.h"

namespace svac_test {

// One coefficient as coded: run plus one and level, in decoding order.
struct Coef {
    int run1;
    int level;
};

struct IntraMb {
    int type = 1;                 // 0: sixteen 4x4 blocks, 1: four 8x8 blocks
    int base_intra = 0;           // enhancement layer of a scalable sequence only
    int pred_flag[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int rem_mode[16] = {};        // used where pred_flag is 0 (0..3)
    int chroma_mode[2] = {};      // 0..3 in arithmetic coding, 0..6 in VLC
    int cbp = 0;                  // bits 0-3 luma 8x8, 4-7 chroma
    int cbp4x4[4] = {};           // type 0: 4x4 blocks of each coded 8x8 block
    int qp_delta = 0;
    // Coefficients: luma blocks in coding order (16 for type 0, 4 for type 1), then the
    // chroma blocks Cb, Cr (upper), Cb, Cr (lower). Only coded blocks are written.
    std::vector<Coef> luma[16];
    std::vector<Coef> chroma[4];
};

// One coded-block-pattern element in arithmetic coding: four luma bins whose contexts
// look at the left (lc) and upper (uc) macroblocks' patterns and at the bins already
// written, then the chroma part (value bits 4-5: 0, 16, 32 or 48).
inline void encode_cbp_aec(CabacEncoder& enc, int value, bool left, bool up, int lc, int uc, int chroma_format)
{
    int cbp = 0;
    for (int b = 0; b < 4; ++b) {
        int a, u;
        if (b == 0 || b == 2)
            a = left && !(lc & (b == 0 ? 2 : 8));
        else
            a = !(cbp & (b == 1 ? 1 : 4));
        if (b == 0 || b == 1)
            u = up && !(uc & (b == 0 ? 4 : 8));
        else
            u = !(cbp & (b == 2 ? 1 : 2));
        const int bit = (value >> b) & 1;
        enc.encode(SVAC_CTX_CBP_LUMA + a + 2 * u, bit);
        cbp |= bit << b;
    }
    const int ch = (value >> 4) & 3; // 0, 1 (16), 2 (32), 3 (48)
    const bool c420 = chroma_format == 1;
    const int a = c420 && left && lc > 15;
    const int b = c420 && up && uc > 15;
    enc.encode(SVAC_CTX_CBP_CHROMA + a + 2 * b, ch != 0);
    if (ch) {
        const int c = left && (lc & 0xF0) == 0x20;
        const int d = up && (uc & 0xF0) == 0x20;
        enc.encode(SVAC_CTX_CBP_CHROMA + c + 2 * d, ch == 3);
        if (ch != 3)
            enc.encode(56 + c + 2 * d, ch == 2);
    }
}

// The quantiser delta in arithmetic coding; last is the previous delta (its context).
inline void encode_qp_delta_aec(CabacEncoder& enc, int d, int last)
{
    enc.encode(SVAC_CTX_QP_DELTA + (last != 0), d != 0);
    if (d != 0) {
        const int k = d > 0 ? 2 * d - 1 : -2 * d;
        for (int i = 1; i <= k; ++i)
            enc.encode(i == 1 ? 62 : 63, i < k);
    }
}

// The coefficients of one n x n block (n 4 or 8) in arithmetic coding, luma or chroma
// contexts of frame or field pictures.
inline void encode_block_aec(CabacEncoder& enc, const std::vector<Coef>& coefs, int n, bool luma, bool field)
{
    if (coefs.empty())
        throw std::logic_error("an arithmetic-coded block has at least one coefficient");
    const int base = field ? (luma ? SVAC_CTX_COEF_LUMA_FIELD : SVAC_CTX_COEF_CHROMA_FIELD)
                           : (luma ? SVAC_CTX_COEF_LUMA_FRAME : SVAC_CTX_COEF_CHROMA_FRAME);
    static const int kThreshold[5] = {0, 1, 2, 4, 3000};
    const int last_pos = n == 8 ? 63 : 15;
    const size_t max_pairs = n == 8 ? 65 : 17;
    int primary = 0, position = 0;
    for (size_t i = 0; i < coefs.size(); ++i) {
        const int mag = std::abs(coefs[i].level);
        const int run = coefs[i].run1 - 1;
        for (int k = 1; k <= mag; ++k)
            enc.encode(base + 7 * primary + (k == 1 ? 1 : 2), k == mag);
        enc.encode_fixed(coefs[i].level < 0);
        const int r0 = mag == 1 ? 3 : 5;
        for (int k = 0; k <= run; ++k)
            enc.encode(base + 7 * primary + r0 + (k == 0 ? 0 : 1), k == run);
        if (mag > kThreshold[primary])
            primary = mag <= 2 ? mag : (mag <= 4 ? 3 : 4);
        position += run + 1;
        if (position > last_pos)
            position = last_pos;
        if (i + 1 == max_pairs)
            break;
        enc.encode_mixed(&enc.contexts[base + 7 * primary], &enc.contexts[base + 35 + position / 2],
                         i + 1 == coefs.size());
    }
}

class SliceDataWriter {
public:
    SliceDataWriter(int mb_width, int chroma_format, bool arithmetic, bool enhancement = false,
                    bool fixed_qp = false)
        : w_(mb_width), cf_(chroma_format), aec_(arithmetic), enh_(enhancement), fixed_qp_(fixed_qp),
          cbp_row_(size_t(mb_width), 0), cm_row0_(size_t(mb_width), 0), cm_row1_(size_t(mb_width), 0),
          base_row_(size_t(mb_width), 0)
    {
    }

    // Slice kind of the following macroblocks: 1 I, 2 P, 3 B. In P and B slices the
    // intra macroblocks are coded after a skip run of 0, with the inter types counted.
    void set_slice_kind(int kind) { kind_ = kind; }
    // Field pictures code their coefficients with the field contexts.
    void set_field(bool field) { field_ = field; }

    // Appends one intra macroblock; last ends the slice (arithmetic coding).
    void intra(BitWriter& bw, const IntraMb& m, bool last = false)
    {
        const int x = n_ % w_, y = n_ / w_;
        const bool left = x > 0, up = y > 0;
        const bool chroma = cf_ == 1 || cf_ == 2;
        // Type.
        if (kind_ != 1) {
            const int value = m.type == 0 ? 0 : 1;
            if (!aec_) {
                bw.ue(0); // skip run
                const int code = m.type == 0 ? 0 : cbp_code(m.cbp & (cf_ == 1 ? 63 : 15)) + 1;
                bw.ue(uint64_t((kind_ == 2 ? 4 : 23) + code));
            } else if (kind_ == 2) {
                enc_.encode(SVAC_CTX_SKIP_RUN, 1);
                const int u = value == 1 ? 0 : 5;
                for (int k = 0; k <= u; ++k)
                    enc_.encode(SVAC_CTX_MB_TYPE_IP + (k < 4 ? k : 4), k == u);
            } else {
                enc_.encode(SVAC_CTX_SKIP_RUN, 1);
                const int c = 23 + value;
                const int a = left && last_type_ != 0 && last_type_ != 30;
                const int b = up && type_row_[size_t(x)] != 0 && type_row_[size_t(x)] != 30;
                enc_.encode(SVAC_CTX_MB_TYPE_B + a + b, 1);
                enc_.encode(10, 0);
                for (int k = 2; k <= c; ++k) // c - 2 zero bins, then a 1
                    enc_.encode(9 + (k < 7 ? k : 7), k == c);
                last_type_ = c;
                type_row_[size_t(x)] = c;
            }
        } else if (aec_) {
            const int u = m.type == 0 ? 1 : 2;
            for (int k = 0; k <= u; ++k)
                enc_.encode(SVAC_CTX_MB_TYPE_IP + (k < 4 ? k : 4), k == u);
        } else {
            bw.ue(m.type == 0 ? 0 : cbp_code(m.cbp & (cf_ == 1 ? 63 : 15)) + 1);
        }
        if (enh_) {
            if (aec_) {
                if (m.base_intra)
                    enc_.encode(SVAC_CTX_BASE_INTRA, 0);
                enc_.encode(m.base_intra ? SVAC_CTX_BASE_INTRA + 1 : SVAC_CTX_BASE_INTRA, 1);
            } else {
                bw.flag(m.base_intra);
            }
        }
        const int nblocks = m.type == 0 ? 16 : 4;
        if (!m.base_intra) {
            for (int i = 0; i < nblocks; ++i) {
                if (aec_) {
                    enc_.encode(SVAC_CTX_INTRA_PRED_FLAG, m.pred_flag[i]);
                    if (!m.pred_flag[i]) {
                        const int r = m.rem_mode[i];
                        const int ones_at = r == 0 ? 3 : r - 1; // "1", "01", "001", "000"
                        for (int b = 0; b < 3; ++b) {
                            enc_.encode(SVAC_CTX_INTRA_REM_MODE + b, b == ones_at);
                            if (b == ones_at)
                                break;
                        }
                    }
                } else {
                    bw.flag(m.pred_flag[i]);
                    if (!m.pred_flag[i])
                        bw.u(2, m.rem_mode[i]);
                }
            }
        }
        int cm[2] = {0, 0};
        if (!m.base_intra && chroma) {
            for (int k = 0; k < (cf_ == 2 ? 2 : 1); ++k) {
                cm[k] = m.chroma_mode[k];
                if (!aec_) {
                    bw.ue(cm[k]);
                    continue;
                }
                const int a = left && left_cm_[k] != 0 && !(enh_ && prev_base_ == 1);
                int upper;
                bool upper_ok;
                if (cf_ != 2) {
                    upper = cm_row0_[x];
                    upper_ok = up;
                } else if (k == 0) {
                    upper = cm_row1_[x];
                    upper_ok = up;
                } else {
                    upper = cm_row0_[x];
                    upper_ok = true;
                }
                const int b = upper_ok && upper != 0 && !(enh_ && base_row_[x] == 1);
                for (int i = 0; i < 3; ++i) {
                    enc_.encode(i == 0 ? SVAC_CTX_CHROMA_MODE + a + b : SVAC_CTX_CHROMA_MODE + 3, i < cm[k]);
                    if (i >= cm[k])
                        break;
                }
            }
        }
        left_cm_[0] = cm[0];
        left_cm_[1] = cm[1];
        cm_row0_[x] = cm[0];
        cm_row1_[x] = cm[1];

        // Coded block pattern and quantiser delta.
        const int cbp = m.cbp;
        if (aec_) {
            cbp_element(cf_ == 2 ? (cbp & 15) : cbp, left, up, x);
            if (cf_ == 2)
                cbp_element((cbp >> 4) & 15, left, up, x);
            if (m.type == 0)
                for (int i = 0; i < 4; ++i)
                    if (cbp & (1 << i))
                        cbp_element(m.cbp4x4[i] & 15, left, up, x);
            if (cbp == 0 || fixed_qp_) {
                last_qp_delta_ = 0;
            } else {
                encode_qp_delta_aec(enc_, m.qp_delta, last_qp_delta_);
                last_qp_delta_ = m.qp_delta;
            }
        } else {
            if (m.type == 0)
                bw.ue(cbp_code(cbp & (cf_ == 1 ? 63 : 15)));
            if (cf_ == 2)
                bw.ue(cbp16_code((cbp >> 4) & 15));
            if (m.type == 0)
                for (int i = 0; i < 4; ++i)
                    if (cbp & (1 << i))
                        bw.ue(cbp16_code(m.cbp4x4[i] & 15));
            if (cbp != 0 && !fixed_qp_)
                bw.se(m.qp_delta);
        }

        // Coefficients.
        for (int i = 0; i < nblocks; ++i) {
            const bool coded = m.type == 0 ? ((cbp >> (i / 4)) & 1) && ((m.cbp4x4[i / 4] >> (i % 4)) & 1)
                                           : ((cbp >> i) & 1);
            if (coded)
                block(bw, m.luma[i], m.type == 0 ? 4 : 8, true);
        }
        if (chroma)
            for (int i = 0; i < 4; ++i)
                if (cbp & (16 << i))
                    block(bw, m.chroma[i], 8, false);

        prev_cbp_ = cbp & 255;
        cbp_row_[x] = cbp & 255;
        if (enh_) {
            prev_base_ = m.base_intra;
            base_row_[x] = m.base_intra;
        }
        ++n_;
        if (aec_) {
            if (last)
                data_ = enc_.finish();
            else
                enc_.encode_continue();
        }
    }

    // Appends the slice data to the header's bits and returns the NAL payload.
    std::vector<uint8_t> payload(BitWriter& bw)
    {
        if (!aec_)
            return bw.rbsp();
        bw.align_zero();
        for (uint8_t b : data_)
            bw.u(8, b);
        return bw.rbsp();
    }

private:
    int cbp_code(int cbp) const
    {
        if (cf_ == 1) {
            for (int c = 0; c < 64; ++c)
                if (svac_cbp64[c][0] == cbp)
                    return c;
        }
        return cbp16_code(cbp & 15);
    }
    static int cbp16_code(int v)
    {
        for (int c = 0; c < 16; ++c)
            if (svac_cbp16[c][0] == v)
                return c;
        throw std::logic_error("no code");
    }

    void cbp_element(int value, bool left, bool up, int x)
    {
        encode_cbp_aec(enc_, value, left, up, prev_cbp_, cbp_row_[size_t(x)], cf_);
        if (value == 0)
            last_qp_delta_ = 0;
    }

    void block(BitWriter& bw, const std::vector<Coef>& coefs, int n, bool luma)
    {
        if (aec_)
            aec_block(coefs, n, luma);
        else
            vlc_block(bw, coefs, n, luma ? SVAC_VLC_INTRA : SVAC_VLC_CHROMA, luma ? 1 : 0);
    }

public:
    static void golomb(BitWriter& bw, int k, uint64_t v)
    {
        bw.ue(v >> k);
        if (k)
            bw.u(k, v & ((1u << k) - 1));
    }

    // One variable-length block of pairs in decoding order (run plus one, level).
    static void vlc_block(BitWriter& bw, const std::vector<Coef>& coefs, int n, int set, int escape_order)
    {
        int t = 0;
        const int ntables = svac_vlc_table_count(set);
        const int max_codes = n == 8 ? 65 : 17;
        for (const Coef& c : coefs) {
            const SVAC_VlcTableView tab = svac_vlc_table(set, t);
            int code = -1;
            for (int i = 0; i < 59; ++i)
                if (tab.level[i] == c.level && tab.run1[i] == c.run1 && c.level != 0) {
                    code = i;
                    break;
                }
            if (code >= 0) {
                golomb(bw, tab.k, uint64_t(code));
                t += tab.forward[code];
                continue;
            }
            const int mag = std::abs(c.level);
            code = 59 + 2 * (c.run1 - 1) + (c.level > 0 ? 1 : 0);
            golomb(bw, tab.k, uint64_t(code));
            const int v = mag - tab.ref_level[c.run1];
            if (v < 0)
                throw std::logic_error("escape below the reference level");
            if (n == 8) {
                golomb(bw, escape_order, uint64_t(v));
            } else {
                bw.ue(uint64_t(v >> 1));
                bw.u(1, uint64_t(v & 1));
            }
            if (mag > tab.threshold) {
                int u = t + 1;
                while (u < ntables - 1 && svac_vlc_table(set, u).threshold < mag)
                    ++u;
                t = u < ntables ? u : ntables - 1;
            }
        }
        if (int(coefs.size()) < max_codes) {
            const SVAC_VlcTableView tab = svac_vlc_table(set, t);
            for (int i = 0; i < 59; ++i)
                if (tab.level[i] == 0) {
                    golomb(bw, tab.k, uint64_t(i));
                    break;
                }
        }
    }

private:
    void aec_block(const std::vector<Coef>& coefs, int n, bool luma)
    {
        encode_block_aec(enc_, coefs, n, luma, field_);
    }

    int w_, cf_;
    bool aec_, enh_, fixed_qp_;
    int n_ = 0;
    CabacEncoder enc_;
    std::vector<uint8_t> data_;
    int prev_cbp_ = 0;
    std::vector<int> cbp_row_;
    int left_cm_[2] = {0, 0};
    std::vector<int> cm_row0_, cm_row1_;
    int prev_base_ = 0;
    std::vector<int> base_row_;
    int last_qp_delta_ = 0;
    int kind_ = 1;
    bool field_ = false;
    int last_type_ = 0;
    std::vector<int> type_row_ = std::vector<int>(size_t(w_), 0);
};

} // namespace svac_test
