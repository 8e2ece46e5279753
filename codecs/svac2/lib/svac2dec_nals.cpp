// NAL units of the SVAC 2.0 decoder: the unit loop, unescaping, sequence and security
// parameter sets and the layer record.
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"
#include "svac2dec_mem.h"

namespace {

constexpr const char* kSrc = "lib\\svac2dec_nals";

// Extracts the payload after the header byte at p (n bytes follow the header).
// Returns the payload (in place or in the unescaping buffer), its length and the bytes
// the unit consumed after its header.
}  // namespace

const uint8_t* svac2dec_extract_payload(SVAC2_Context* ctx, const uint8_t* p, int n, int* out_len, int* consumed) {
    int end = n;
    bool escaped = false;
    for (int i = 0; i + 2 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] <= 3) {
            if (p[i + 2] == 3) {
                escaped = true;
            } else {
                end = i;
            }
            break;
        }
    }
    if (!escaped) {
        *out_len = end;
        *consumed = end;
        return p;
    }
    svac2dec_fast_mallocz(&ctx->unescape_buf, &ctx->unescape_size, static_cast<size_t>(n) + 8);
    if (!ctx->unescape_buf) {
        *out_len = -1;
        *consumed = n;
        return nullptr;
    }
    uint8_t* dst = ctx->unescape_buf;
    int si = 0;
    int di = 0;
    while (si < n) {
        if (si + 2 < n && p[si] == 0 && p[si + 1] == 0 && p[si + 2] <= 3) {
            if (p[si + 2] == 3) {
                dst[di++] = 0;
                dst[di++] = 0;
                si += 3;
                continue;
            }
            break;  // the next start code
        }
        dst[di++] = p[si++];
    }
    *out_len = di;
    *consumed = si;
    return dst;
}

int64_t svac2dec_payload_bits(const uint8_t* d, int* len) {
    while (*len > 1 && d[*len - 1] == 0) --*len;
    if (*len <= 0) return -1;  // an empty payload
    const uint8_t last = d[*len - 1];
    const int t = last ? __builtin_ctz(last) + 1 : 0;
    const int64_t bits = int64_t{8} * *len - t;
    if (bits <= 0 || bits > 0x7FFFFFF7) return -1;
    return bits;
}

namespace {

void read_layer_record(SVAC2_Context* ctx) {
    svac2dec_bitreader* br = &ctx->br;
    auto& r = ctx->layer_record;
    r.v0 = svac2dec_read_bits(br, 8);
    r.v1 = ctx->sps.s_svc ? svac2dec_read_bits(br, 8) : 0;
    r.count = svac2dec_read_bits(br, 8);
    for (int i = 0; i <= r.count; ++i) {
        const int v = svac2dec_read_bits(br, 8);
        if (i < 256) r.bytes[i] = static_cast<uint8_t>(v);
    }
}

void clear_slots(SVAC2_Context* ctx) {
    for (auto& s : ctx->slots) {
        svac2dec_frame_release(&s.picture);
        s.poc = -1;
        s.used = 0;
    }
}

}  // namespace

int svac2dec_read_sps(SVAC2_Context* ctx) {
    svac2dec_bitreader* br = &ctx->br;
    svac2dec_sps s{};
    s.profile_idc = svac2dec_read_bits(br, 8);
    s.level_idc = svac2dec_read_bits(br, 8);
    s.support_B = svac2dec_read_bit1(br);
    s.width = svac2dec_read_bits(br, 16) + 1;
    s.height = svac2dec_read_bits(br, 16) + 1;
    s.chroma_format_idc = svac2dec_read_bits(br, 2);
    s.bit_depth_idc = svac2dec_read_bits(br, 2);
    if (s.chroma_format_idc == 0 || s.chroma_format_idc == 3) {
        svac2dec_check_failed("0 && \"Invalid SPS: chroma_format_idc.\"", kSrc, 1437);
        return -3;
    }
    if (s.bit_depth_idc == 3) {
        svac2dec_check_failed("0 && \"Invalid SPS: bit_depth.\"", kSrc, 1458);
        return -3;
    }
    if (s.bit_depth_idc != 0) {
        // Every sample kernel of this decoder works on 8-bit samples.
        svac2dec_log("KL_SVAC2DEC:unsupported bit depth: %d bits\n", 8 + 2 * s.bit_depth_idc);
        return -3;
    }
    s.num_ref_frames = svac2dec_read_bits(br, 3);
    s.sps_reserved_3 = svac2dec_read_bits(br, 3);
    s.sb_128 = svac2dec_read_bit1(br);
    s.tile_enabled = svac2dec_read_bit1(br);
    s.wpp_enabled = svac2dec_read_bit1(br);
    s.sao_enabled = svac2dec_read_bit1(br);
    s.alf_enabled = svac2dec_read_bit1(br);
    s.seg_enabled = svac2dec_read_bit1(br);
    s.t_svc = svac2dec_read_bit1(br);
    if (s.t_svc) s.t_svc_param = svac2dec_read_bits(br, 2);
    s.s_svc = svac2dec_read_bit1(br);
    if (s.s_svc) {
        s.svc_ratio = svac2dec_read_bits(br, 3);
        if (s.svc_ratio > 4) {
            svac2dec_check_failed("0 && \"Invalid svc_ratio.\\n\"", kSrc, 1519);
            return -3;
        }
        s.s_svc_param = svac2dec_read_bit1(br);
    }
    ctx->sps = s;
    ctx->width = s.width;
    ctx->height = s.height;
    ctx->chroma_shift_y = s.chroma_format_idc == 1 ? 1 : 0;
    ctx->chroma_width = s.width / 2;
    ctx->chroma_height = s.height >> ctx->chroma_shift_y;
    ctx->bit_depth = 8 + 2 * s.bit_depth_idc;
    ctx->base_width = s.width;
    ctx->base_height = s.height;
    if (s.s_svc) {
        auto scale = [&](int v) {
            switch (s.svc_ratio) {
                case 0: return (3 * v) >> 2;
                case 1: return v >> 1;
                case 2: return v >> 2;
                case 3: return v / 6;
                default: return v >> 3;
            }
        };
        ctx->base_width = scale(s.width);
        ctx->base_height = scale(s.height);
    }
    ctx->last_width = 0;
    ctx->last_height = 0;
    if (s.width <= 0 || s.height <= 0 || s.num_ref_frames > 5 || s.bit_depth_idc > 2 ||
        s.sps_reserved_3 > 4)
        return -5;
    return 0;
}

int svac2dec_read_security(SVAC2_Context* ctx) {
    svac2dec_bitreader* br = &ctx->br;
    auto& s = ctx->sec;
    s.encryption_flag = svac2dec_read_bit1(br);
    s.authentication_flag = svac2dec_read_bit1(br);
    if (s.encryption_flag) {
        s.encryption_type = svac2dec_read_bits(br, 4);
        s.enc_param_flag = svac2dec_read_bit1(br);
        s.enc_list_flag = svac2dec_read_bit1(br);
        if (s.enc_param_flag) {
            s.enc_param_type = svac2dec_read_bits(br, 4);
            s.count_a = svac2dec_read_bits(br, 8) + 1;
            for (int i = 0; i < s.count_a; ++i) s.list_a[i] = static_cast<uint8_t>(svac2dec_read_bits(br, 8));
            s.count_b = svac2dec_read_bits(br, 8) + 1;
            for (int i = 0; i < s.count_b; ++i) s.list_b[i] = static_cast<uint8_t>(svac2dec_read_bits(br, 8));
        }
        if (s.enc_list_flag) {
            s.count_c = svac2dec_read_bits(br, 8) + 1;
            for (int i = 0; i < s.count_c; ++i) s.list_c[i] = static_cast<uint8_t>(svac2dec_read_bits(br, 8));
        }
    }
    if (s.authentication_flag) {
        s.auth_type = svac2dec_read_bits(br, 2);
        s.auth_flag = svac2dec_read_bit1(br);
        s.auth_mode = svac2dec_read_bits(br, 2);
        s.auth_count = svac2dec_read_bits(br, 8) + 1;
        for (auto& b : s.auth_bytes) b = static_cast<uint8_t>(svac2dec_read_bits(br, 8));
    }
    if (s.enc_param_flag || s.authentication_flag) {
        for (auto& g : s.groups)
            for (auto& b : g) b = static_cast<uint8_t>(svac2dec_read_bits(br, 8));
    }
    return 0;
}

int svac2dec_decode_units(SVAC2_Context* ctx, const uint8_t* data, int length, int* got_picture) {
    *got_picture = 0;
    for (auto& l : ctx->layers) svac2dec_frame_release(&l.completed);
    int i = 0;
    for (;;) {
        while (i + 3 < length && !(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) ++i;
        const bool found = i + 3 < length;
        if (!found || *got_picture) return i;
        const uint8_t hdr = data[i + 3];
        const int type = (hdr >> 2) & 15;
        const int encrypted = (hdr >> 1) & 1;
        int len = 0;
        int consumed = 0;
        const uint8_t* payload = svac2dec_extract_payload(ctx, data + i + 4, length - i - 4, &len, &consumed);
        if (encrypted) return -10001;
        if (!payload) return -1;
        i = i + 3 + 1 + consumed;
        int64_t bits = svac2dec_payload_bits(payload, &len);
        svac2dec_br_init(&ctx->br, payload, len, bits < 0 ? 0 : bits);
        switch (type) {
            case 1:
            case 2: {
                const int layer = ctx->hdr.layer;
                svac2dec_layer* l = &ctx->layers[layer];
                if (type == 2) {
                    clear_slots(ctx);
                    l->started = 1;
                }
                const bool started = ctx->sps.t_svc ? ctx->layers[0].started : l->started;
                if (!started) break;
                if (bits < 0) return -2;
                if (svac2dec_bool_init(&ctx->bd, payload, static_cast<size_t>(len)) != 0) return -2;
                const int r = svac2dec_decode_picture_unit(ctx);
                if (r < 0) return r;
                if (r == 0) {
                    *got_picture = 1;
                    svac2dec_end_of_picture(ctx);
                    svac2dec_output_picture(ctx, l->completed, layer);
                }
                break;
            }
            case 3:
            case 4:
            case 15:
                return -10002;
            case 5:
                if (bits >= 0) svac2dec_read_extensions(ctx);
                break;
            case 7: {
                if (bits < 0) return -2;
                const int r = svac2dec_read_sps(ctx);
                // A set refused by its range check (-5) still leaves its values stored.
                if (r < 0 && r != -5) return r;
                // Pictures in progress, and the layers' sizes and superblock geometry, were
                // set up for the previous sequence: the next header sets them up anew.
                for (auto& layer : ctx->layers) {
                    svac2dec_frame_release(&layer.current);
                    layer.picture_complete = 1;
                    layer.buffers_allocated = 0;
                }
                if (r < 0) return r;
                ctx->sps_accepted = 1;
                break;
            }
            case 8: {
                if (!ctx->sps_accepted) break;
                if (bits < 0) return -2;
                const int r = svac2dec_read_picture_header(ctx);
                if (r < 0) return r;
                const svac2dec_layer& l = ctx->layers[ctx->cur_layer];
                ctx->use_prev_mvs = !ctx->sps.t_svc && ctx->frame_type == 1 && l.width == ctx->last_width &&
                                    l.height == ctx->last_height;
                break;
            }
            case 9:
                if (bits < 0) return -2;
                svac2dec_read_security(ctx);
                break;
            case 10:
                if (bits >= 0) read_layer_record(ctx);
                break;
            default:
                break;
        }
    }
}
