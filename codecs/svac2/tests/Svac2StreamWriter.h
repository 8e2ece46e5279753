// Test-side writer of SVAC 2.0 streams: a bit writer for the fixed-length headers, the
// escaping NAL unit writer, header writers and the VP8/VP9-style boolean encoder.
#pragma once

#include <cstdint>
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

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace svac2test
