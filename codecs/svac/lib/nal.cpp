// NAL units and access units: start codes, emulation prevention, decryption and the
// dispatch of each unit to its parser; display-order output of finished pictures.
#include <cstring>

#include "bitstream.h"
#include "context.h"
#include "decoder.h"
#include "mem.h"
#include "security.h"
#include "svac/SvacDec.h"

// Offset of the first start code 00 00 01 at or after p, or the first offset whose start
// code would not fit before the end.
int32_t svac_find_start_code(const uint8_t* data, int32_t length, int32_t p)
{
    while (p + 3 < length) {
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1)
            return p;
        ++p;
    }
    return p;
}

// End of a payload starting at `from`: the first 00 00 xx with xx <= 2 (the next start
// code or its zeros). *escaped is set when 00 00 03 comes before it.
int32_t svac_find_payload_end(const uint8_t* data, int32_t length, int32_t from, bool* escaped)
{
    *escaped = false;
    int32_t i = from < 0 ? 0 : from;
    while (i + 2 < length) {
        // Zero bytes are rare in coded data: jump from one to the next.
        const void* z = std::memchr(data + i, 0, size_t(length - 2 - i));
        if (!z)
            break;
        i = int32_t(static_cast<const uint8_t*>(z) - data);
        if (data[i + 1] == 0) {
            if (data[i + 2] <= 2)
                return i;
            if (data[i + 2] == 3) {
                *escaped = true;
                return length; // the unescaping copy finds the end
            }
        }
        ++i;
    }
    return length;
}

int32_t svac_unescape(const uint8_t* data, int32_t length, int32_t from, uint8_t* out,
                      int32_t* next)
{
    int32_t bytes = 0;
    int32_t i = from;
    while (i < length) {
        if (i + 2 < length && data[i] == 0 && data[i + 1] == 0) {
            if (data[i + 2] == 3) {
                out[bytes++] = 0;
                out[bytes++] = 0;
                i += 3;
                continue;
            }
            if (data[i + 2] <= 2)
                break;
        }
        out[bytes++] = data[i++];
    }
    *next = i;
    return bytes;
}

namespace {

bool should_decrypt(const SVAC_Context* ctx)
{
    return ctx->encryption_idc == 1 && ctx->sec.encryption_flag == 1 && ctx->sec.cipher;
}

// Number of valid bits of a payload: trailing zero bytes and the stop bit dropped.
} // namespace

int64_t svac_payload_bits(const uint8_t* buf, int32_t bytes)
{
    while (bytes > 1 && buf[bytes - 1] == 0)
        --bytes;
    if (bytes == 0)
        return 0;
    const uint8_t last = buf[bytes - 1];
    int dropped = 8;
    if (last) {
        dropped = 1;
        while (!(last & (1u << (dropped - 1))))
            ++dropped;
    }
    return 8 * int64_t(bytes) - dropped;
}

bool svac_choose_output(SVAC_Context* ctx, SVAC_Layer* L)
{
    if (ctx->slice_kind == 3) {
        svac_picture_move(&L->out, &L->cur);
        L->last_output_distance = L->cur_distance;
        return L->out != nullptr;
    }
    // An IDR picture restarts the distances. The reference held from before it comes
    // out first unless it already has (it is the last picture put out then): also when
    // the B pictures that would have preceded it never came, as at the end of a cut
    // stream. The IDR picture itself is then the next in display order (otherwise it
    // would never match and be lost behind B pictures).
    const bool idr = ctx->nal_unit_type == 2 || ctx->nal_unit_type == 4;
    if (idr && L->ref[0] && L->ref[1] && L->ref_distance[1] != L->last_output_distance) {
        svac_picture_unref(&L->out);
        svac_picture_ref(&L->out, L->ref[1]);
        L->last_output_distance = (L->ref_distance[0] - 2) & 511;
        return true;
    }
    const int32_t next = (L->last_output_distance + 2) & 511;
    for (int i = 0; i < 2; ++i) {
        if (L->ref[i] && L->ref_distance[i] == next) {
            svac_picture_unref(&L->out);
            svac_picture_ref(&L->out, L->ref[i]);
            L->last_output_distance = L->ref_distance[i];
            return true;
        }
    }
    if (L->ref[0] && ctx->slice_kind == 1) {
        svac_picture_unref(&L->out);
        svac_picture_ref(&L->out, L->ref[0]);
        L->last_output_distance = L->ref_distance[0];
        return true;
    }
    return false;
}

namespace {

// Runs the slice road of NAL types 1 to 4. Returns a negative code, 0 when the picture
// finished, 1 when it goes on, 2 when the unit was skipped.
int decode_slice_unit(SVAC_Context* ctx, int type)
{
    SVAC_Layer* L = svac_cur_layer(ctx);
    if ((type == 2 || type == 4) && !L->idr_seen) {
        svac_picture_unref(&L->ref[0]);
        svac_picture_unref(&L->ref[1]);
        L->idr_seen = 1;
    }
    if (!L->idr_seen)
        return 2;
    int r = svac_parse_slice_header(ctx, type);
    if (r < 0)
        return r;
    switch (ctx->sh.slice_type) {
    case 2: ctx->slice_kind = 1; break;
    case 0: ctx->slice_kind = 2; break;
    case 1: ctx->slice_kind = 3; break;
    default: break;
    }
    r = svac_decode_slice_data(ctx);
    if (r < 0)
        return r;
    return r == 0 ? 0 : 1;
}

} // namespace

int svac_decode_input(SVAC_Context* ctx, int* completed, const uint8_t* data, int32_t length)
{
    *completed = 0;
    svac_picture_unref(&ctx->layer[0].out);
    svac_picture_unref(&ctx->layer[1].out);
    if (!data || length < 0)
        return SVAC_ERR_REFUSED;

    int32_t p = 0;
    for (;;) {
        p = svac_find_start_code(data, length, p);
        if (p + 3 >= length || *completed)
            return p;
        int32_t at = p + 3;
        const uint8_t h = data[at++];
        ctx->nal_ref_idc = (h >> 6) & 1;
        ctx->nal_unit_type = (h >> 2) & 15;
        ctx->encryption_idc = (h >> 1) & 1;
        ctx->authentication_idc = h & 1;
        if (ctx->authentication_idc) {
            if (at < length)
                ctx->auth_byte = data[at] + 2;
            ++at;
        }
        if (at > length)
            at = length;
        const int type = ctx->nal_unit_type;

        bool escaped;
        const int32_t end = svac_find_payload_end(data, length, at, &escaped);
        const int32_t in_bytes = (escaped ? length : end) - at;
        uint8_t* grown = nullptr;
        if (in_bytes <= int32_t(SVAC_MEM_MAX) - 2 * SVAC_BS_PADDING)
            grown = static_cast<uint8_t*>(
                svac_grow(ctx->nal_buf, &ctx->nal_cap, in_bytes + SVAC_BS_PADDING));
        if (grown) {
            ctx->nal_buf = grown;
        } else { // a failed growth leaves no buffer: the unit is refused below
            svac_freep(&ctx->nal_buf);
            ctx->nal_cap = 0;
        }
        int32_t bytes = 0;
        if (ctx->nal_buf) {
            uint8_t* buf = ctx->nal_buf;
            if (!escaped) {
                if (should_decrypt(ctx))
                    svac_cipher_decrypt(ctx->sec.cipher, buf, data + at, in_bytes);
                else if (in_bytes > 0)
                    std::memcpy(buf, data + at, size_t(in_bytes));
                bytes = in_bytes;
                p = end;
            } else {
                bytes = svac_unescape(data, length, at, buf, &p);
                if (should_decrypt(ctx))
                    svac_cipher_decrypt(ctx->sec.cipher, buf, buf, bytes);
            }
            std::memset(buf + bytes, 0, SVAC_BS_PADDING);
        } else {
            ctx->nal_cap = 0;
            p = end;
        }
        const int64_t bits = ctx->nal_buf ? svac_payload_bits(ctx->nal_buf, bytes) : -1;

        if (type >= 1 && type <= 4)
            ctx->layer_idx = type >= 3 ? 1 : 0;
        const bool parsed = (type >= 1 && type <= 5) || (type >= 7 && type <= 9);
        if (!parsed)
            continue;
        if (bits < 0 || bits > SVAC_BS_MAX_BITS || !ctx->nal_buf)
            return SVAC_ERR_REFUSED;
        svac_bs_init(&ctx->bs, ctx->nal_buf, int32_t(bits));

        int r = 0;
        switch (type) {
        case 7: r = svac_parse_sps(ctx); break;
        case 8: r = svac_parse_pps(ctx); break;
        case 9: r = svac_parse_security(ctx); break;
        case 5:
            r = svac_parse_extension(ctx);
            break;
        default: {
            r = decode_slice_unit(ctx, type);
            if (r < 0)
                return r;
            if (r == 0) {
                *completed = 1;
                if (!svac_choose_output(ctx, svac_cur_layer(ctx)))
                    *completed = 0;
            }
            r = 0;
            break;
        }
        }
        if (r != 0)
            return r;
    }
}
