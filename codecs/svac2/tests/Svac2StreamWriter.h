// Test-side writer of SVAC 2.0 streams: a bit writer for the fixed-length headers, the
// escaping NAL unit writer, header writers and the VP8/VP9-style boolean encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace svac2test {

// Fixed-length fields, most significant bit first.
class BitWriter {
public:
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) putBit((value >> i) & 1);
    }
    void putBit(int b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        ++bits_;
    }
    // Signed Exp-Golomb: 0 -> 1, 1 -> 010, -1 -> 011, 2 -> 00100 ...
    void putSe(int v) {
        const uint64_t g = v > 0 ? 2 * static_cast<uint64_t>(v) : 2 * static_cast<uint64_t>(-static_cast<int64_t>(v)) + 1;
        int len = 0;
        while ((g >> len) > 1) ++len;
        put(0, len);
        for (int i = len; i >= 0; --i) putBit((g >> i) & 1);
    }
    void putBytes(const std::vector<uint8_t>& b) {
        for (uint8_t v : b) put(v, 8);
    }
    void alignZero() {
        while (bits_ % 8) putBit(0);
    }
    // The stop bit and zeros to the byte boundary, as every payload ends.
    std::vector<uint8_t> finish() {
        putBit(1);
        alignZero();
        return bytes_;
    }
    std::vector<uint8_t> bytes() const { return bytes_; }
    size_t bits() const { return bits_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Boolean encoder of the VP8/VP9 kind (RFC 6386, section 7.3).
class BoolEncoder {
public:
    void put(int bit, int prob) {
        const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(prob)) >> 8);
        if (bit) {
            bottom_ += split;
            range_ -= split;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            range_ <<= 1;
            if (bottom_ & (1u << 31)) carry();
            bottom_ <<= 1;
            if (!--bitCount_) {
                out_.push_back(static_cast<uint8_t>(bottom_ >> 24));
                bottom_ &= (1u << 24) - 1;
                bitCount_ = 8;
            }
        }
    }
    void putBit(int bit) { put(bit, 128); }
    void putLiteral(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) putBit((v >> i) & 1);
    }
    // Writes the symbol's path through a tree of the decoder's form.
    void putTree(const int8_t* tree, const uint8_t* probs, int symbol) {
        std::vector<std::pair<int, int>> path;  // (node, bit)
        if (!find(tree, 0, -symbol, path)) return;
        for (auto [node, bit] : path) put(bit, probs[node >> 1]);
    }
    std::vector<uint8_t> finish() {
        int c = bitCount_;
        uint32_t v = bottom_;
        if (v & (1u << (32 - c))) carry();
        v <<= c & 7;
        c >>= 3;
        while (--c >= 0) v <<= 8;
        c = 4;
        while (--c >= 0) {
            out_.push_back(static_cast<uint8_t>(v >> 24));
            v <<= 8;
        }
        return out_;
    }

private:
    void carry() {
        for (size_t i = out_.size(); i-- > 0;) {
            if (out_[i] == 255) {
                out_[i] = 0;
            } else {
                ++out_[i];
                return;
            }
        }
    }
    static bool find(const int8_t* tree, int node, int leaf, std::vector<std::pair<int, int>>& path) {
        for (int bit = 0; bit < 2; ++bit) {
            const int next = tree[node + bit];
            path.emplace_back(node, bit);
            if (next <= 0) {
                if (next == leaf) return true;
            } else if (find(tree, next, leaf, path)) {
                return true;
            }
            path.pop_back();
        }
        return false;
    }

    std::vector<uint8_t> out_;
    uint32_t range_ = 255;
    uint32_t bottom_ = 0;
    int bitCount_ = 24;
};

// One NAL unit: start code, header byte and the payload with emulation prevention
// (03 after 00 00 when the next byte is 0-3).
inline std::vector<uint8_t> nalUnit(int type, const std::vector<uint8_t>& payload, bool encrypted = false) {
    std::vector<uint8_t> out = {0, 0, 1, static_cast<uint8_t>((type << 2) | (encrypted ? 2 : 0))};
    int zeros = 0;
    for (uint8_t b : payload) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct SpsFields {
    int profile_idc = 0x10, level_idc = 0x20, support_B = 0;
    int width = 64, height = 64;  // coded as value - 1
    int chroma_format_idc = 1, bit_depth_idc = 0;
    int num_ref_frames = 1, sps_reserved_3 = 0;
    int sb_128 = 0, tile_enabled = 0, wpp_enabled = 0, sao_enabled = 0, alf_enabled = 0, seg_enabled = 0;
    int t_svc = 0, t_svc_param = 0, s_svc = 0, svc_ratio = 0, s_svc_param = 0;
};

inline std::vector<uint8_t> spsPayload(const SpsFields& s) {
    BitWriter w;
    w.put(s.profile_idc, 8);
    w.put(s.level_idc, 8);
    w.put(s.support_B, 1);
    w.put(static_cast<uint32_t>(s.width - 1), 16);
    w.put(static_cast<uint32_t>(s.height - 1), 16);
    w.put(s.chroma_format_idc, 2);
    w.put(s.bit_depth_idc, 2);
    w.put(s.num_ref_frames, 3);
    w.put(s.sps_reserved_3, 3);
    w.put(s.sb_128, 1);
    w.put(s.tile_enabled, 1);
    w.put(s.wpp_enabled, 1);
    w.put(s.sao_enabled, 1);
    w.put(s.alf_enabled, 1);
    w.put(s.seg_enabled, 1);
    w.put(s.t_svc, 1);
    if (s.t_svc) w.put(s.t_svc_param, 2);
    w.put(s.s_svc, 1);
    if (s.s_svc) {
        w.put(s.svc_ratio, 3);
        w.put(s.s_svc_param, 1);
    }
    return w.finish();
}

// Fields of a picture header's uncompressed part.
struct HeaderFields {
    int frame_num = 0;
    int layer = 0;              // written when the sequence has temporal layers
    int frame_type = 0;         // 0 intra, 1 inter
    int delta_q_present = 0, delta_q_unit = 0;  // without segmentation
    int drop_mask = 0, explicit_deltas = 1, rps_idx = 0;
    std::vector<int> deltas;    // one per reference (the third signed)
    std::vector<int> extra_drops;
    int allow_high_precision_mv = 0;
    int switchable = 1, filter_code = 0;
    int filter_level = 0, sharpness = 0, mode_ref_delta_enabled = 0, mode_ref_delta_update = 0;
    std::vector<std::pair<int, int>> delta_updates;  // (index 0-7, value) in index order
    int sao_enable[3] = {0, 0, 0};
    std::vector<uint32_t> alf_bits;  // pre-written ALF parameter bits as (value, width) pairs
    std::vector<int> alf_widths;
    int base_q_idx = 60;
    int dq[3] = {0, 0, 0};
    // segmentation (sequences with it)
    int seg_enabled = 0;
    // tiles (sequences with them): uniform = -1 means no tile syntax written by this writer
    std::vector<std::pair<uint32_t, int>> tile_bits;
    // compressed header
    int tx_mode = 0;
    int alf_planes[3] = {0, 0, 0};  // planes whose ALF flag probabilities the compressed header may update
    int reference_mode_bits = -1;  // -1: not written (all sign biases equal)
    bool marker = false;
    // Forward probability updates: asked for every probability the compressed header may
    // update, by group ("tx", "skip", "alf", "inter_mode", "interp", "intra_inter",
    // "comp_inter", "single_ref", "comp_ref", "partition", "delta_q") and index within
    // the group in the order the header carries them; returns the coded delta (0-253, what
    // the decoder re-centres on the old probability) or -1 for no update.
    std::function<int(const char* group, int index)> prob_update;
};

// Picture f of a group that starts with an intra picture: each inter picture refers to the
// last three (fewer at the start: a zero delta repeats the first) and drops the oldest once
// the next no longer needs it, compound prediction chosen per block; loop filter level 20,
// transforms up to 32x32 chosen per block.
inline HeaderFields groupHeader(int f) {
    HeaderFields h;
    h.frame_num = f & 255;
    h.frame_type = f ? 1 : 0;
    if (f) {
        h.deltas = {1, f >= 2 ? 2 : 0, f >= 3 ? 3 : 0};
        h.drop_mask = f >= 3 ? 4 : 0;
        h.allow_high_precision_mv = 1;
        h.reference_mode_bits = 2;
    }
    h.filter_level = 20;
    h.tx_mode = 4;
    return h;
}

// The sub-exponential code of a probability delta (0-253).
inline void putTermSubexp(BoolEncoder& e, int v) {
    if (v < 16) {
        e.putBit(0);
        e.putLiteral(v, 4);
    } else if (v < 32) {
        e.putBit(1);
        e.putBit(0);
        e.putLiteral(v - 16, 4);
    } else if (v < 64) {
        e.putBit(1);
        e.putBit(1);
        e.putBit(0);
        e.putLiteral(v - 32, 5);
    } else {
        e.putBit(1);
        e.putBit(1);
        e.putBit(1);
        const int w = v - 64;
        if (w < 65) {
            e.putLiteral(w, 7);
        } else {
            e.putLiteral((w + 65) >> 1, 7);
            e.putBit((w + 65) & 1);
        }
    }
}

// Writes the compressed header; probabilities stay as they are unless h.prob_update names a
// delta for them. Coefficient probabilities are never updated.
inline void compressedHeader(BoolEncoder& e, const HeaderFields& h, const SpsFields& s, bool lossless) {
    auto updates = [&](const char* group, int n) {
        for (int i = 0; i < n; ++i) {
            const int d = h.prob_update ? h.prob_update(group, i) : -1;
            if (d < 0) {
                e.put(0, 252);
            } else {
                e.put(1, 252);
                putTermSubexp(e, d);
            }
        }
    };
    e.putBit(h.marker ? 1 : 0);
    if (!lossless) {
        e.putLiteral(h.tx_mode >= 3 ? 3 : h.tx_mode, 2);
        if (h.tx_mode >= 3) e.putBit(h.tx_mode - 3);
    }
    if (h.tx_mode == 4) updates("tx", 2 + 4 + 6);
    static const int max_tx[5] = {0, 1, 2, 3, 3};
    for (int t = 0; t <= max_tx[lossless ? 0 : h.tx_mode]; ++t) e.putBit(0);
    updates("skip", 3);
    if (s.alf_enabled)
        for (int p = 0; p < 3; ++p)
            if (h.alf_planes[p]) updates("alf", 4);
    if (h.frame_type == 1) {
        updates("inter_mode", 21);
        if (h.switchable) updates("interp", 15);
        updates("intra_inter", 4);
        if (h.reference_mode_bits >= 0) {
            e.putBit(h.reference_mode_bits ? 1 : 0);
            if (h.reference_mode_bits) e.putBit(h.reference_mode_bits - 1);
        }
        const int mode = h.reference_mode_bits < 0 ? 0 : h.reference_mode_bits;
        if (mode == 2) updates("comp_inter", 5);
        if (mode != 1) updates("single_ref", 20);
        if (mode != 0) updates("comp_ref", 15);
        updates("partition", 60);
        updates("delta_q", 14);
        // Motion-vector probabilities: joints, then per component sign, classes, class 0
        // and bits, then the fractions, then (high precision only) the two hp flags.
        const int mv_updates = 3 + 2 * (1 + 10 + 1 + 10) + 2 * (6 + 3) + (h.allow_high_precision_mv ? 4 : 0);
        for (int i = 0; i < mv_updates; ++i) e.put(0, 252);
    }
}

// A whole picture header payload for the sequence s.
inline std::vector<uint8_t> headerPayload(const HeaderFields& h, const SpsFields& s) {
    BitWriter w;
    w.put(h.frame_num, 8);
    if (s.t_svc) w.put(h.layer, 3);
    w.put(h.frame_type, 1);
    if (!s.seg_enabled) {
        w.put(h.delta_q_present, 1);
        if (h.delta_q_present) w.put(h.delta_q_unit, 3);
    }
    if (h.frame_type == 1) {
        w.put(h.drop_mask, 5);
        w.put(h.explicit_deltas, 1);
        w.put(h.rps_idx, 6);
        if (h.explicit_deltas) {
            for (size_t i = 0; i < h.deltas.size(); ++i) {
                if (i == 2) {
                    w.put(h.deltas[i] < 0, 1);
                    w.put(h.deltas[i] < 0 ? -h.deltas[i] : h.deltas[i], 6);
                } else {
                    w.put(h.deltas[i], 6);
                }
            }
        }
        w.put(static_cast<uint32_t>(h.extra_drops.size()), 3);
        for (int d : h.extra_drops) w.put(d, 6);
        w.put(h.allow_high_precision_mv, 1);
        w.put(h.switchable, 1);
        if (!h.switchable) w.put(h.filter_code, 3);
    }
    w.put(h.filter_level, 6);
    w.put(h.sharpness, 3);
    w.put(h.mode_ref_delta_enabled, 1);
    if (h.mode_ref_delta_enabled) {
        w.put(h.mode_ref_delta_update, 1);
        if (h.mode_ref_delta_update) {
            size_t k = 0;
            for (int i = 0; i < 8; ++i) {
                if (k < h.delta_updates.size() && h.delta_updates[k].first == i) {
                    const int v = h.delta_updates[k++].second;
                    w.put(1, 1);
                    w.put(v < 0 ? -v : v, 6);
                    w.put(v < 0, 1);
                } else {
                    w.put(0, 1);
                }
            }
        }
    }
    if (s.sao_enabled)
        for (int c = 0; c < 3; ++c) w.put(h.sao_enable[c], 1);
    if (s.alf_enabled)
        for (size_t i = 0; i < h.alf_bits.size(); ++i) w.put(h.alf_bits[i], h.alf_widths[i]);
    w.put(h.base_q_idx, 8);
    for (int d : h.dq) {
        w.put(d != 0, 1);
        if (d) {
            w.put(d < 0 ? -d : d, 4);
            w.put(d < 0, 1);
        }
    }
    if (s.seg_enabled) w.put(h.seg_enabled, 1);
    for (auto [v, n] : h.tile_bits) w.put(v, n);
    w.alignZero();
    BoolEncoder e;
    const bool lossless = h.base_q_idx == 0 && h.dq[0] == 0 && h.dq[1] == 0 && h.dq[2] == 0;
    compressedHeader(e, h, s, lossless);
    auto bytes = w.bytes();
    auto tail = e.finish();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // The payload's stop bit.
    bytes.push_back(0x80);
    return bytes;
}

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace svac2test
