// Test-side writer of SVAC streams from explicit syntax values: bits, Exp-Golomb codes,
// parameter sets, slice headers, security and extension units, and NAL units with start
// codes and emulation prevention. It writes what the decoder's parsers read, field by
// field, so tests state streams as values instead of hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svac_test {

// Most-significant-bit-first writer.
class BitWriter {
public:
    void u(int n, uint64_t v)
    {
        for (int i = n - 1; i >= 0; --i)
            bit(int((v >> i) & 1));
    }
    void flag(bool b) { bit(b ? 1 : 0); }
    void ue(uint64_t v)
    {
        uint64_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(len, 0);
        u(len + 1, x);
    }
    void se(int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    void bytes(const std::vector<uint8_t>& b)
    {
        for (uint8_t x : b)
            u(8, x);
    }
    void bytes(const std::string& s)
    {
        for (char c : s)
            u(8, uint8_t(c));
    }
    // Zero bits up to the next byte boundary.
    void align_zero()
    {
        while (count_ % 8)
            bit(0);
    }
    // The stop bit and zero bits up to the byte boundary.
    void trailing()
    {
        bit(1);
        align_zero();
    }
    size_t bit_count() const { return count_; }
    // The bytes written so far (a partial last byte padded with zeros).
    std::vector<uint8_t> data() const { return buf_; }
    // The bytes with the stop bit appended.
    std::vector<uint8_t> rbsp() const
    {
        BitWriter w = *this;
        w.trailing();
        return w.buf_;
    }

private:
    void bit(int b)
    {
        const uint8_t mask = b ? uint8_t(0x80 >> (count_ % 8)) : uint8_t(0);
        if (count_ % 8 == 0)
            buf_.push_back(mask);
        else
            buf_[count_ / 8] |= mask;
        ++count_;
    }
    std::vector<uint8_t> buf_;
    size_t count_ = 0;
};

struct SpsValues {
    int profile_idc = 0x11;
    int level_idc = 0x20;
    int sps_id = 0;
    int chroma_format_idc = 1;
    int bit_depth_luma_minus8 = 0;
    int bit_depth_chroma_minus8 = 0;
    int mb_width = 2;  // in macroblocks (written minus 1)
    int mb_height = 2;
    bool progressive = true;
    bool roi = false;
    bool svc = false;
    bool vui = false;
    bool timing = false;
    uint32_t num_units_in_tick = 1;
    uint32_t time_scale = 50;
    bool fixed_frame_rate = false;
    bool hrd = false;
    int vui_extra = 0;
};

inline void write_sps(BitWriter& w, const SpsValues& s)
{
    w.u(8, s.profile_idc);
    w.u(8, s.level_idc);
    w.ue(s.sps_id);
    w.u(2, s.chroma_format_idc);
    w.ue(s.bit_depth_luma_minus8);
    w.ue(s.bit_depth_chroma_minus8);
    w.ue(s.mb_width - 1);
    w.ue(s.mb_height - 1);
    w.flag(s.progressive);
    w.flag(s.roi);
    w.flag(s.svc);
    w.flag(s.vui);
    if (s.vui) {
        w.flag(s.timing);
        if (s.timing) {
            w.u(16, s.num_units_in_tick >> 16);
            w.u(16, s.num_units_in_tick & 0xFFFF);
            w.u(16, s.time_scale >> 16);
            w.u(16, s.time_scale & 0xFFFF);
            w.flag(s.fixed_frame_rate);
        }
        w.flag(s.hrd);
        if (s.hrd) { // a buffering model with one entry
            w.ue(0);
            w.u(4, 1);
            w.u(4, 2);
            w.ue(10);
            w.ue(20);
            w.flag(false);
            w.u(5, 23);
            w.u(5, 23);
            w.u(5, 23);
            w.flag(false);
        }
        w.ue(s.vui_extra);
    }
}

struct Region {
    int start; // raster address of the top-left macroblock
    int end;   // raster address of the bottom-right macroblock
};

struct PpsValues {
    int pps_id = 0;
    int sps_id = 0;
    bool arithmetic = false;
    int pic_qp = 30;         // as used by the decoder (coded as pic_qp + 7 x depth)
    std::vector<Region> regions;
    bool background_skip = false;
    bool enh_background_skip = false;
    int roi_qp = 30;
    bool fixed_qp = false;
    bool extra = false;
    bool loop_filter_disable = false;
};

// Writes a picture parameter set for the sequence `s` it refers to.
inline void write_pps(BitWriter& w, const PpsValues& p, const SpsValues& s)
{
    const int depth = s.bit_depth_luma_minus8;
    w.ue(p.pps_id);
    w.ue(p.sps_id);
    w.flag(p.arithmetic);
    if (depth == 0)
        w.u(6, p.pic_qp);
    else
        w.u(7, p.pic_qp + 7 * depth);
    if (s.roi) {
        w.ue(p.regions.size());
        if (!p.regions.empty()) {
            w.flag(p.background_skip);
            if (!p.background_skip && s.svc)
                w.flag(p.enh_background_skip);
            if (depth == 0)
                w.u(6, p.roi_qp);
            else
                w.u(7, p.roi_qp + 7 * depth);
            for (const Region& r : p.regions) {
                w.ue(r.start);
                w.ue(r.end);
            }
        }
    }
    w.flag(p.fixed_qp);
    w.flag(p.extra);
    w.flag(p.loop_filter_disable);
}

struct SliceHeaderValues {
    int pps_id = 0;
    int picture_distance = 0;
    int idr_id = 0;
    bool field_pic = false;
    bool bottom_field = false;
    int first_mb = 0;
    int slice_type = 2;      // 0 P, 1 B, 2 I
    bool single_ref = false;
    bool fixed_slice_qp = false;
    int slice_qp_delta = 0;
    bool lf_param = false;
    int alpha_offset = 0;
    int beta_offset = 0;
};

// Writes a slice header as the decoder reads it for NAL type `nal_type`.
inline void write_slice_header(BitWriter& w, const SliceHeaderValues& h, const SpsValues& s,
                               const PpsValues& p, int nal_type)
{
    w.ue(h.pps_id);
    w.u(8, h.picture_distance);
    if (nal_type == 2 || nal_type == 4)
        w.ue(h.idr_id);
    if (!s.progressive) {
        w.flag(h.field_pic);
        if (h.field_pic)
            w.flag(h.bottom_field);
    }
    w.ue(h.first_mb);
    w.ue(h.slice_type);
    const int type = h.slice_type > 2 ? h.slice_type - 3 : h.slice_type;
    if (type == 0 || (type == 1 && h.field_pic))
        w.flag(h.single_ref);
    if (!p.fixed_qp) {
        w.flag(h.fixed_slice_qp);
        w.se(h.slice_qp_delta);
    }
    if (!p.loop_filter_disable) {
        w.flag(h.lf_param);
        if (h.lf_param) {
            w.se(h.alpha_offset);
            w.se(h.beta_offset);
        }
    }
}

struct SecurityValues {
    bool encryption = false;
    bool authentication = false;
    int encryption_type = 2;
    int hash_type = 3;
    int auth_flags[4] = {1, 0, 1, 0};
    int sign_type = 0;
    int sign_param_1 = 1; // written minus 1
    int sign_param_2 = 1;
};

inline void write_security(BitWriter& w, const SecurityValues& s)
{
    w.flag(s.encryption);
    w.flag(s.authentication);
    if (s.encryption)
        w.u(4, s.encryption_type);
    if (s.authentication) {
        w.u(4, s.hash_type);
        for (int f : s.auth_flags)
            w.u(1, f);
        w.u(4, s.sign_type);
        if (s.sign_type) {
            w.u(8, s.sign_param_1 - 1);
            w.u(8, s.sign_param_2 - 1);
        }
    }
}

// Inserts emulation-prevention bytes: 00 00 followed by 00..03 becomes 00 00 03 xx.
inline std::vector<uint8_t> escape(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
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

struct NalOptions {
    int ref_idc = 1;
    bool encrypted = false;      // sets encryption_idc; the payload must already be encrypted
    bool authenticated = false;  // two-byte header
    uint8_t auth_byte = 0x10;
    int start_code = 3;          // 3 or 4 bytes
    bool escape = true;
};

// A NAL unit: start code, header and the (escaped) payload.
inline std::vector<uint8_t> nal_unit(int type, const std::vector<uint8_t>& payload,
                                     const NalOptions& o = {})
{
    std::vector<uint8_t> body = o.escape ? escape(payload) : payload;
    std::vector<uint8_t> out;
    out.reserve(body.size() + 6);
    if (o.start_code == 4)
        out.push_back(0);
    out.push_back(0);
    out.push_back(0);
    out.push_back(1);
    out.push_back(uint8_t((o.ref_idc & 1) << 6 | (type & 15) << 2 | (o.encrypted ? 2 : 0) |
                          (o.authenticated ? 1 : 0)));
    if (o.authenticated)
        out.push_back(o.auth_byte);
    for (uint8_t b : body)
        out.push_back(b);
    return out;
}

inline std::vector<uint8_t> sps_unit(const SpsValues& s, const NalOptions& o = {})
{
    BitWriter w;
    write_sps(w, s);
    return nal_unit(7, w.rbsp(), o);
}

inline std::vector<uint8_t> pps_unit(const PpsValues& p, const SpsValues& s, const NalOptions& o = {})
{
    BitWriter w;
    write_pps(w, p, s);
    return nal_unit(8, w.rbsp(), o);
}

inline std::vector<uint8_t> security_unit(const SecurityValues& v, const NalOptions& o = {})
{
    BitWriter w;
    write_security(w, v);
    return nal_unit(9, w.rbsp(), o);
}

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more)
{
    for (uint8_t b : more)
        to.push_back(b);
}

} // namespace svac_test
