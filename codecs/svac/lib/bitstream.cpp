// Bit reader tables and the stream-layer parsers: parameter sets, slice header,
// surveillance extension data.
#include "bitstream.h"

#include <cstring>

#include "context.h"
#include "decoder.h"
#include "mem.h"
#include "svac/SvacDec.h"

namespace {

// Turns the bits in the context's reader into the state that slice decoding works from. A picture
// set is read with the depth and flags of the sequence set it names, and a slice header picks a
// picture set and through it a sequence set, so they must arrive in that order. The slice header
// also chooses the layer's size and region tables and starts a new picture buffer when one is
// needed. Extension data takes a separate path, item by item into the caller's record. The parsers
// read first and test for an exhausted reader at chosen points, returning 0 or a negative code.
constexpr int golomb_zeros(int i) // leading zeros of a 9-bit index of at least 16
{
    int top = 8;
    // The index must not be 0, or no set bit would end the loop. For 16 the top bit is bit 4,
    // which gives 8 - 4 = 4 zeros.
    while (!(i & (1 << top)))
        --top;
    return 8 - top;
}

// Code lengths by the next 9 bits of the stream. A code with z leading zeros takes 2z + 1 bits, so
// 4 zeros are the most that fit; indexes below 16 belong to longer codes and keep 0.
constexpr std::array<uint8_t, 512> make_len()
{
    std::array<uint8_t, 512> t{};
    for (int i = 16; i < 512; ++i)
        t[i] = uint8_t(2 * golomb_zeros(i) + 1);
    return t;
}

constexpr int golomb_code(int i)
{
    int len = 2 * golomb_zeros(i) + 1;
    // Shifting drops the bits behind the code, and the code's value is one less than the bits
    // left. Index 128 (binary 010000000) has one zero and length 3: 128 >> 6 is 2, so the value is
    // 1.
    return (i >> (9 - len)) - 1;
}

constexpr std::array<uint8_t, 512> make_ue()
{
    std::array<uint8_t, 512> t{};
    for (int i = 16; i < 512; ++i)
        t[i] = uint8_t(golomb_code(i));
    return t;
}

constexpr std::array<int8_t, 512> make_se()
{
    std::array<int8_t, 512> t{};
    for (int i = 16; i < 512; ++i) {
        int k = golomb_code(i);
        // Signed codes alternate around zero: 1, 2, 3, 4 become 1, -1, 2, -2.
        t[i] = int8_t((k & 1) ? (k + 1) / 2 : -(k / 2));
    }
    return t;
}

// Each entry is the floor of the base-2 logarithm, built from the entry of half the index: t[8] =
// t[4] + 1 = 3. Entries 0 and 1 are both 0.
constexpr std::array<uint8_t, 256> make_log2()
{
    std::array<uint8_t, 256> t{};
    for (int i = 2; i < 256; ++i)
        t[i] = uint8_t(t[i / 2] + 1);
    return t;
}

// Wrapping 32-bit arithmetic without signed overflow.
inline int32_t wrap_add(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

// Keeps a quantiser inside 7 x depth .. 55 + 7 x depth, wrapping modulo 56 as the
// macroblock layer does for its deltas.
int32_t wrap_qp(int32_t qp, int depth_offset)
{
    int64_t t = int64_t(qp) - 7 * depth_offset;
    // The remainder keeps the sign of a negative value, hence the correction below. With an offset
    // of 2 the range is 14..69: 70 gives 70 - 14 = 56, remainder 0, result 14. With offset 0, -3
    // becomes 53.
    t %= 56;
    if (t < 0)
        t += 56;
    return int32_t(t) + 7 * depth_offset;
}

// Copies `n` bytes from the reader (any bit alignment).
void read_bytes(SVAC_Bitstream* bs, uint8_t* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = uint8_t(svac_read_bits(bs, 8));
}

void skip_bytes(SVAC_Bitstream* bs, int n)
{
    svac_skip_bits(bs, 8 * n);
}

// Reads n bits where n comes from the stream.
uint32_t read_var_bits(SVAC_Bitstream* bs, int n)
{
    SVAC_CHECK(n>0 && n<=25);
    return svac_read_bits(bs, n < 0 ? 0 : n > 32 ? 32 : n);
}

void skip_var_bits(SVAC_Bitstream* bs, int n)
{
    SVAC_CHECK(n>0 && n<=25);
    svac_skip_bits(bs, n);
}

} // namespace

const std::array<uint8_t, 512> svac_golomb_len = make_len();
const std::array<uint8_t, 512> svac_golomb_ue = make_ue();
const std::array<int8_t, 512> svac_golomb_se = make_se();
const std::array<uint8_t, 256> svac_log2_tab = make_log2();

// ---------------------------------------------------------------------------------------
// Sequence parameter set

namespace {

// Nothing of this block is kept, but it has to be walked field by field because its size depends
// on the count and on variable-length codes. The loop runs count + 1 times, and the 64-bit index
// lets it pass the largest 32-bit count without overflow.
void skip_hrd(SVAC_Bitstream* bs)
{
    int32_t count = svac_read_ue(bs);
    svac_read_bits(bs, 4);
    svac_read_bits(bs, 4);
    // A count past the data ends the loop: the reader is exhausted long before.
    for (int64_t i = 0; i <= int64_t(count) && !svac_bs_exhausted(bs); ++i) {
        svac_read_ue(bs);
        svac_read_ue(bs);
        svac_read_flag(bs);
    }
    svac_read_bits(bs, 5);
    svac_read_bits(bs, 5);
    svac_read_bits(bs, 5);
}

} // namespace

int svac_parse_sps(SVAC_Context* ctx)
{
    SVAC_Bitstream* bs = &ctx->bs;
    // The set is built in a local copy, so each return before the store leaves the stored sets
    // alone.
    SVAC_Sps s{};
    s.profile_idc = int32_t(svac_read_bits(bs, 8));
    s.level_idc = int32_t(svac_read_bits(bs, 8));
    int32_t id = svac_read_ue(bs);
    if (id < 0 || id >= SVAC_MAX_SPS) {
        svac_print("svac decoder error: sps, sps_id(%d)\n", id);
        return SVAC_ERR_SPS;
    }
    s.chroma_format_idc = int32_t(svac_read_bits(bs, 2));
    s.bit_depth_luma_minus8 = svac_read_ue(bs);
    s.bit_depth_chroma_minus8 = svac_read_ue(bs);
    // The coded value is the size less one. The largest 32-bit value would wrap to a negative size
    // here, which the range check below refuses.
    s.mb_width = wrap_add(svac_read_ue(bs), 1);
    s.mb_height = wrap_add(svac_read_ue(bs), 1);
    s.progressive_flag = int32_t(svac_read_flag(bs));
    s.roi_flag = int32_t(svac_read_flag(bs));
    s.svc_flag = int32_t(svac_read_flag(bs));
    s.vui_flag = int32_t(svac_read_flag(bs));
    if (s.mb_width < 1 || s.mb_width > SVAC_MAX_LAYER_MB || s.mb_height < 1 ||
        s.mb_height > SVAC_MAX_LAYER_MB ||
        (s.svc_flag && (s.mb_width > SVAC_MAX_LAYER_MB / 2 || s.mb_height > SVAC_MAX_LAYER_MB / 2))) {
        // The enhancement layer is twice the base: neither layer may pass 8192 x 8192.
        svac_print("svac decoder error: mb_width(%d), mb_height(%d)\n", s.mb_width, s.mb_height);
        return SVAC_ERR_SPS;
    }
    // Only 8-bit and 10-bit samples have signal-processing rows.
    if (s.bit_depth_luma_minus8 != 0 && s.bit_depth_luma_minus8 != 2) {
        svac_print("svac decoder error: sps, bit_depth_luma(%d)\n", wrap_add(s.bit_depth_luma_minus8, 8));
        return SVAC_ERR_SPS;
    }
    if (s.vui_flag) {
        s.timing_info_flag = int32_t(svac_read_flag(bs));
        if (s.timing_info_flag) {
            // The 32-bit value is read as two 16-bit halves, high half first: 1 and 0x86A0 make
            // 100000.
            uint32_t hi = svac_read_bits(bs, 16);
            s.num_units_in_tick = (hi << 16) | svac_read_bits(bs, 16);
            hi = svac_read_bits(bs, 16);
            s.time_scale = (hi << 16) | svac_read_bits(bs, 16);
            s.fixed_frame_rate_flag = int32_t(svac_read_flag(bs));
        }
        s.hrd_flag = int32_t(svac_read_flag(bs));
        if (s.hrd_flag) {
            skip_hrd(bs);
            svac_read_flag(bs);
        }
        s.vui_extra_value = svac_read_ue(bs);
        // This test comes before the store, so a set whose optional part is cut short replaces
        // nothing.
        if (svac_bs_exhausted(bs))
            return SVAC_ERR_OUT_OF_DATA;
    }
    // Once a set is active, a new one must agree with it in region flag, layer flag and size in
    // macroblocks, whatever its id. Chroma format and sample depth are not compared here; the
    // slice header handles a change of those by starting a new picture.
    if (ctx->sps_active >= 0) {
        const SVAC_Sps& a = ctx->sps[ctx->sps_active];
        if (a.roi_flag != s.roi_flag || a.svc_flag != s.svc_flag || a.mb_width != s.mb_width ||
            a.mb_height != s.mb_height) {
            svac_print("SVAC parameters change, must reinit. (%d %d %d %d) -> (%d %d %d %d)\n",
                       a.roi_flag, a.svc_flag, a.mb_width, a.mb_height, s.roi_flag, s.svc_flag,
                       s.mb_width, s.mb_height);
            return SVAC_ERR_SPS;
        }
    }
    // Chroma as deep as luma, or the set is refused before it is stored: a refused set
    // leaves the one it would have replaced (and the active one) as they were.
    if (s.bit_depth_chroma_minus8 != s.bit_depth_luma_minus8) {
        svac_print("svac decoder error: sps, bit_depth_chroma(%d)\n", wrap_add(s.bit_depth_chroma_minus8, 8));
        return SVAC_ERR_SPS;
    }
    s.valid = 1;
    ctx->sps[id] = s;
    // The active set is the last one stored, not the one a slice refers to. It serves the
    // comparison above and the bit depth reported by svac_queue_picture.
    ctx->sps_active = id;
    if (svac_bs_exhausted(bs))
        return SVAC_ERR_OUT_OF_DATA;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Picture parameter set

namespace {

// Makes the region table (zero-filled) unless it exists.
bool ensure_table(int32_t** table, int32_t entries)
{
    // An existing table is kept whatever its size, so a caller that needs more entries must free
    // it first.
    if (*table)
        return true;
    *table = static_cast<int32_t*>(svac_mallocz(uint32_t(entries) * 4u));
    return *table != nullptr;
}

} // namespace

int svac_parse_pps(SVAC_Context* ctx)
{
    SVAC_Bitstream* bs = &ctx->bs;
    int32_t pps_id = svac_read_ue(bs);
    if (pps_id < 0 || pps_id >= SVAC_MAX_PPS) {
        svac_print("svac decoder error: pps,pps_id(%d)\n", pps_id);
        return SVAC_ERR_PPS;
    }
    int32_t sps_id = svac_read_ue(bs);
    if (sps_id < 0 || sps_id >= SVAC_MAX_SPS) {
        svac_print("svac decoder error: pps,sps_id(%d)\n", sps_id);
        return SVAC_ERR_PPS;
    }
    SVAC_Pps* p = &ctx->pps[pps_id];
    // The depth, region and layer flags of this set decide which fields follow and how wide they
    // are, so the sequence set must have been parsed before.
    const SVAC_Sps* s = &ctx->sps[sps_id];
    const int depth = s->bit_depth_luma_minus8;
    p->valid = 1;
    p->sps_id = sps_id;
    p->entropy_coding_flag = int32_t(svac_read_flag(bs));
    // Deeper samples use a 7-bit field, and 7 per extra bit of depth is taken off. At 10 bits a
    // coded 40 is kept as 40 - 14 = 26, and the slice header adds the 14 back.
    p->pic_qp = depth == 0 ? int32_t(svac_read_bits(bs, 6))
                           : int32_t(svac_read_bits(bs, 7)) - 7 * depth;
    // Set only when a region list was read completely; it decides below whether the region fields
    // count.
    bool regions_read = false;
    if (!s->roi_flag) {
        p->roi_count = 0;
    } else {
        int32_t count = svac_read_ue(bs);
        // The region tables hold mb_width x mb_height / 2 entries: a larger count would
        // write past them.
        int32_t entries = int32_t(int64_t(s->mb_width) * s->mb_height / 2);
        // A failed read gives a negative count, which is refused along with one that is too large.
        // For 120 x 68 macroblocks the limit is 4080 regions.
        if (count > entries || count < 0) {
            svac_print("svac decoder error: pps,roi_count(%d)\n", count);
            p->roi_count = 0;
            return SVAC_ERR_PPS;
        }
        p->roi_count = count;
        if (count >= 1) {
            // Every region table of the slot holds roi_capacity entries; a larger need
            // replaces them all.
            if (p->roi_capacity < entries) {
                svac_freep(&p->roi_start);
                svac_freep(&p->roi_end);
                svac_freep(&p->roi_start_enh);
                svac_freep(&p->roi_end_enh);
                // These two point into the tables just freed, so they must not survive them.
                p->roi_start_cur = p->roi_end_cur = nullptr; // set again by the next slice
                p->roi_capacity = entries;
            }
            if (!ensure_table(&p->roi_start, p->roi_capacity) || !ensure_table(&p->roi_end, p->roi_capacity))
                return SVAC_ERR_ALLOC;
            // The second pair of tables is needed only with two layers. It is filled from the
            // first pair when a slice header sets up the layer sizes.
            if (s->svc_flag && (!ensure_table(&p->roi_start_enh, p->roi_capacity) ||
                                !ensure_table(&p->roi_end_enh, p->roi_capacity)))
                return SVAC_ERR_ALLOC;
            p->background_skip_flag = int32_t(svac_read_flag(bs));
            if (p->background_skip_flag == 0 && s->svc_flag)
                p->enh_background_skip_flag = int32_t(svac_read_flag(bs));
            else
                p->enh_background_skip_flag = p->background_skip_flag;
            // The region quantiser is stored in the same form as the picture quantiser, so the
            // slice header can put either in the other's place.
            p->roi_qp = depth == 0 ? int32_t(svac_read_bits(bs, 6))
                                   : int32_t(svac_read_bits(bs, 7)) - 7 * depth;
            // A region is a pair of macroblock addresses, its top left and its bottom right
            // corner, in base-layer units.
            for (int32_t i = 0; i < count; ++i) {
                p->roi_start[i] = svac_read_ue(bs);
                p->roi_end[i] = svac_read_ue(bs);
            }
            regions_read = !svac_bs_exhausted(bs);
        }
    }
    // With no usable region list, macroblocks inside and outside a region get the same quantiser,
    // and no background is skipped.
    if (!regions_read) {
        p->background_skip_flag = 0;
        p->roi_qp = p->pic_qp;
    }
    p->fixed_qp_flag = int32_t(svac_read_flag(bs));
    p->pps_extra_flag = int32_t(svac_read_flag(bs));
    p->loop_filter_disable_flag = int32_t(svac_read_flag(bs));
    // Both layers start with the full number of regions, since the same list serves each of them.
    ctx->layer[0].regions_left = p->roi_count;
    ctx->layer[1].regions_left = p->roi_count;
    ctx->slice_count = 0;
    // Zero sizes tell the next slice header of a two-layer stream to work out the sizes and the
    // enhancement regions again from this set.
    ctx->sh.base_mb_width = ctx->sh.base_mb_height = ctx->sh.base_width = ctx->sh.base_height = 0;
    ctx->sh.enh_mb_width = ctx->sh.enh_mb_height = ctx->sh.enh_width = ctx->sh.enh_height = 0;
    ctx->sh.base_mb_count = ctx->sh.enh_mb_count = 0;
    return svac_bs_exhausted(bs) ? SVAC_ERR_OUT_OF_DATA : 0;
}

// Gives the index of the first region holding the address, or -1. Where regions overlap, the lower
// index wins.
int svac_region_lookup(const int32_t* starts, const int32_t* ends, int count, int mb_width, int addr)
{
    // Missing tables mean that no region matches, and a width of 0 would divide by zero below.
    if (!starts || !ends || mb_width <= 0)
        return -1;
    const int ax = addr % mb_width, ay = addr / mb_width;
    for (int i = 0; i < count; ++i) {
        const int s = starts[i], e = ends[i];
        // Columns and rows are tested apart, because a region is a rectangle and not a run of
        // addresses. With width 10, start 12 and end 35 cover columns 2..5 and rows 1..3: address
        // 24 lies inside, but 26 does not, although it is between 12 and 35.
        if (ax >= s % mb_width && ax <= e % mb_width && ay >= s / mb_width && ay <= e / mb_width)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// Slice header

namespace {

// Maps a base-layer region address to the enhancement layer.
int32_t map_enh(int32_t a, int32_t w, int corner)
{
    if (w <= 0)
        return a;
    int64_t x = a % w, y = a / w;
    // One base macroblock covers 2 x 2 in the enhancement layer, which has rows of 2w. Corner 0
    // gives the top left of the four and corner 1 the bottom right: with w = 10, address 12
    // becomes 4 + 2 * 20 = 44 or 5 + 3 * 20 = 65.
    int64_t v = (2 * x + corner) + (2 * y + corner) * 2 * int64_t(w);
    return int32_t(uint32_t(uint64_t(v)));
}

} // namespace

int svac_parse_slice_header(SVAC_Context* ctx, int nal_type)
{
    SVAC_Bitstream* bs = &ctx->bs;
    SVAC_SliceHeader* sh = &ctx->sh;
    SVAC_Layer* L = svac_cur_layer(ctx);

    L->pic_flags &= ~0x6;
    // Kept for the decision near the end on whether this slice starts a new picture.
    const int32_t was_finished = L->finished;

    int32_t pps_id = svac_read_ue(bs);
    if (pps_id < 0 || pps_id >= SVAC_MAX_PPS) {
        svac_print("svac dcoder error: pps_id(%d)\n", pps_id);
        return SVAC_ERR_REFUSED;
    }
    SVAC_Pps* pps = &ctx->pps[pps_id];
    if (pps->sps_id < 0 || pps->sps_id >= SVAC_MAX_SPS) {
        svac_print("svac dcoder error: sps_id(%d)\n", pps->sps_id);
        return SVAC_ERR_REFUSED;
    }
    sh->pps_id = pps_id;
    ctx->pps_cur = pps;
    SVAC_Sps* sps = &ctx->sps[pps->sps_id];
    ctx->sps_cur = sps;

    // NAL types 3 and 4 carry enhancement-layer slices. They are refused when the sequence has a
    // single layer.
    const bool enh = nal_type == 3 || nal_type == 4;
    if (!sps->svc_flag) {
        if (enh)
            return SVAC_ERR_REFUSED;
    } else {
        // The caller's choice of layers matters only for two-layer streams; 0 and 3 let both
        // through.
        const int f = ctx->layer_flags & 3;
        if (f == 1 && enh)
            return SVAC_ERR_REFUSED;
        if (f == 2 && !enh)
            return SVAC_ERR_REFUSED;
    }

    ctx->mb_width = sps->mb_width;
    ctx->mb_height = sps->mb_height;
    ctx->width = 16 * sps->mb_width;
    ctx->height = 16 * sps->mb_height;

    // The old distance is saved before it is overwritten, since a change of distance is one of the
    // signs of a new picture.
    const int32_t prev_distance = sh->last_picture_distance;
    sh->picture_distance = int32_t(svac_read_bits(bs, 8));
    sh->last_picture_distance = sh->picture_distance;

    if (nal_type == 2 || nal_type == 4)
        sh->idr_id = svac_read_ue(bs);

    // -1 stands for a frame; a field picture puts its bottom-field flag, 0 or 1, here.
    ctx->field_parity = -1;
    if (!sps->progressive_flag) {
        sh->field_pic_flag = int32_t(svac_read_flag(bs));
        if (sh->field_pic_flag) {
            sh->bottom_field_flag = int32_t(svac_read_flag(bs));
            ctx->field_parity = sh->bottom_field_flag;
        }
    } else {
        sh->field_pic_flag = 0;
    }

    // Regions count only if both tables exist, so a set whose allocation failed is treated as
    // having none.
    const bool regions = sps->roi_flag && pps->roi_count > 0 && pps->roi_start && pps->roi_end;
    if (sps->svc_flag) {
        // This is done once after each picture set, which zeroes the sizes; later slices find them
        // filled and skip the work.
        if (!sh->base_width || !sh->base_height || !sh->enh_width || !sh->enh_height) {
            sh->base_mb_width = ctx->mb_width;
            sh->base_mb_height = ctx->mb_height;
            sh->base_width = ctx->width;
            sh->base_height = ctx->height;
            sh->enh_mb_width = 2 * ctx->mb_width;
            sh->enh_mb_height = 2 * ctx->mb_height;
            sh->enh_width = 2 * ctx->width;
            sh->enh_height = 2 * ctx->height;
            sh->base_mb_count = sh->base_mb_width * sh->base_mb_height;
            sh->enh_mb_count = sh->enh_mb_width * sh->enh_mb_height;
            if (regions && pps->roi_start_enh && pps->roi_end_enh) {
                for (int32_t i = 0; i < pps->roi_count; ++i) {
                    pps->roi_start_enh[i] = map_enh(pps->roi_start[i], sh->base_mb_width, 0);
                    pps->roi_end_enh[i] = map_enh(pps->roi_end[i], sh->base_mb_width, 1);
                }
            }
        }
        if (!enh) {
            ctx->mb_width = sh->base_mb_width;
            ctx->mb_height = sh->base_mb_height;
            ctx->width = sh->base_width;
            ctx->height = sh->base_height;
            // The current pointers follow the layer of the slice, so that region lookups use
            // addresses of the same grid as the macroblock addresses.
            pps->roi_start_cur = pps->roi_start;
            pps->roi_end_cur = pps->roi_end;
        } else {
            ctx->mb_width = sh->enh_mb_width;
            ctx->mb_height = sh->enh_mb_height;
            ctx->width = sh->enh_width;
            ctx->height = sh->enh_height;
            pps->roi_start_cur = pps->roi_start_enh;
            pps->roi_end_cur = pps->roi_end_enh;
        }
    } else {
        pps->roi_start_cur = pps->roi_start;
        pps->roi_end_cur = pps->roi_end;
    }
    ctx->mb_count = ctx->mb_width * ctx->mb_height;

    const int32_t first_mb = svac_read_ue(bs);
    if (first_mb < 0)
        return SVAC_ERR_REFUSED;
    // Without regions a picture is coded from its first macroblock on. While the remaining count
    // is still the full one set at the picture's start, only a slice at address 0 is accepted.
    if (!sps->roi_flag && L->remaining == ctx->mb_count && first_mb != 0)
        return SVAC_ERR_REFUSED;
    // A slice must start inside the picture: a later start would write past the planes.
    if (first_mb >= ctx->mb_count)
        return SVAC_ERR_REFUSED;

    // Types 3 to 5 repeat 0 to 2; others (and a failed read) name no kind of slice, and
    // decoding the data as the previous slice's kind would give wrong pictures.
    int32_t slice_type = svac_read_ue(bs);
    if (slice_type < 0 || slice_type > 5)
        return SVAC_ERR_REFUSED;
    if (slice_type > 2)
        slice_type -= 3;
    sh->slice_type = slice_type;

    if (slice_type == 0 || (slice_type == 1 && sh->field_pic_flag))
        sh->single_ref_flag = int32_t(svac_read_flag(bs));
    ctx->single_ref = sh->single_ref_flag;

    const int depth = sps->bit_depth_luma_minus8;
    int32_t qp;
    if (pps->fixed_qp_flag) {
        sh->fixed_slice_qp_flag = 1;
        sh->slice_qp_delta = 0;
        qp = pps->pic_qp;
    } else {
        sh->fixed_slice_qp_flag = int32_t(svac_read_flag(bs));
        sh->slice_qp_delta = svac_read_se(bs);
        int32_t base = pps->pic_qp;
        // A slice that starts inside a region takes the region's quantiser as its base. The lookup
        // uses the layer's own tables and width, which were chosen above.
        if (regions &&
            svac_region_lookup(pps->roi_start_cur, pps->roi_end_cur, pps->roi_count, ctx->mb_width,
                               first_mb) >= 0)
            base = pps->roi_qp;
        // The 7 per extra bit of depth that the picture set took off is added back. At 10 bits,
        // base 26 and delta 3 give 14 + 26 + 3 = 43. The additions wrap, so an extreme delta
        // cannot overflow before wrap_qp brings the sum into range.
        qp = wrap_add(wrap_add(7 * depth, base), sh->slice_qp_delta);
    }
    // Quantisers index tables of 56 entries per depth: keep the slice's in range.
    qp = wrap_qp(qp, depth);
    ctx->qp = qp;
    ctx->slice_qp = qp;
    ctx->fixed_qp = sh->fixed_slice_qp_flag;

    if (!pps->loop_filter_disable_flag) {
        sh->lf_param_flag = int32_t(svac_read_flag(bs));
        if (sh->lf_param_flag) {
            // The offsets only move a table index that is clipped to 0..55 afterwards;
            // bounding them keeps the index sum from overflowing.
            auto bound = [](int32_t v) { return v < -128 ? -128 : v > 128 ? 128 : v; };
            sh->alpha_offset = bound(svac_read_se(bs));
            sh->beta_offset = bound(svac_read_se(bs));
            ctx->alpha_offset = sh->alpha_offset;
            ctx->beta_offset = sh->beta_offset;
        }
    }
    ctx->deblock_disable = pps->loop_filter_disable_flag;
    ctx->entropy_coding = pps->entropy_coding_flag;
    ctx->bit_depth = 8 + depth;

    sh->first_mb = first_mb;
    L->first_mb = first_mb;
    ctx->slice_count += 1;
    // A header cut short returns before the current picture is touched, so the picture in progress
    // is not dropped for it.
    if (svac_bs_exhausted(bs))
        return SVAC_ERR_OUT_OF_DATA;

    // Picture format of the sequence in use: 0 when its chroma format or depths are not
    // supported (reported when a picture starts).
    int format = 0;
    if (sps->chroma_format_idc >= 0 && sps->chroma_format_idc <= 2 &&
        sps->bit_depth_luma_minus8 == sps->bit_depth_chroma_minus8)
        format = sps->chroma_format_idc + 1 + (depth > 0 ? SVAC_FMT_HIGH : 0);
    // A sequence set may change the chroma format or the sample depth while a picture is in
    // progress; the rest of that picture cannot be decoded into its buffer, so the slice
    // starts a new picture (as a new picture distance does).
    const bool mismatch = L->cur && (L->cur->format != format || L->cur->width != ctx->width ||
                                     L->cur->height != ctx->height);
    // A slice continues the current picture only if the distance is unchanged, the layer was not
    // finished and the buffer still fits. The finished mark is needed as well, since two pictures
    // in a row may carry the same distance.
    if (sh->picture_distance != prev_distance || was_finished == 1 || mismatch) {
        // The count starts at the whole picture; the test of the first macroblock address above
        // relies on it.
        L->remaining = ctx->mb_count;
        svac_picture_unref(&L->cur);
        if (sps->chroma_format_idc < 0 || sps->chroma_format_idc > 2) {
            svac_print("error chroma format: %d\n", sps->chroma_format_idc);
            return SVAC_ERR_REFUSED;
        }
        if (sps->bit_depth_luma_minus8 != sps->bit_depth_chroma_minus8) {
            svac_print("unsupport bit depth format, luma %d, chroma %d\n",
                       wrap_add(sps->bit_depth_luma_minus8, 8),
                       wrap_add(sps->bit_depth_chroma_minus8, 8));
            return SVAC_ERR_REFUSED;
        }
        L->cur = svac_picture_get(&L->pool, ctx->width, ctx->height, format);
        if (!L->cur)
            return SVAC_ERR_ALLOC;
        // The edge scratch buffer follows the widest picture: an enhancement layer has
        // twice the base layer's stride.
        const int32_t stride = L->cur->strides[0] < 0 ? -L->cur->strides[0] : L->cur->strides[0];
        // The row is the stride plus 32, rounded up to a multiple of 32, and there are 96 of them.
        // A stride of 1920 gives 1952 bytes a row and 187392 in all.
        const int32_t size = 96 * ((stride + 32 + 31) & ~31);
        if (!ctx->edge_buf || ctx->edge_buf_size < size) {
            svac_freep(&ctx->edge_buf);
            // The size is cleared along with the buffer, so a failed allocation does not leave a
            // size without memory behind it.
            ctx->edge_buf_size = 0;
            ctx->edge_buf = static_cast<uint8_t*>(svac_malloc(uint32_t(size)));
            if (!ctx->edge_buf)
                return SVAC_ERR_ALLOC;
            ctx->edge_buf_size = size;
        }
    }
    if (!L->cur) // a later slice of a picture whose start failed
        return SVAC_ERR_REFUSED;
    // The macroblock layer's working arrays, slice-start caches and macroblock positions
    // are set up by svac_decode_slice_data.
    return 0;
}

// ---------------------------------------------------------------------------------------
// Surveillance extension data

namespace {

// Types 1 to 3 are read only to find where the next item starts. Type 1 has entries of 4 bytes,
// type 2 entries that each begin with their own length byte, and type 3 a 6-bit count of 3-byte
// entries.
void ext_skip_item(SVAC_Bitstream* bs, int type)
{
    svac_read_bits(bs, 8);
    svac_read_bits(bs, 8);
    svac_read_bits(bs, 16);
    if (type == 1 || type == 2) {
        int count = int(svac_read_bits(bs, 4));
        svac_read_bits(bs, 4);
        for (int i = 0; i < count; ++i) {
            if (type == 1) {
                skip_bytes(bs, 4);
            } else {
                int len = int(svac_read_bits(bs, 8));
                skip_bytes(bs, len);
            }
        }
    } else {
        int count = int(svac_read_bits(bs, 6));
        svac_read_bits(bs, 2);
        for (int i = 0; i < count; ++i)
            svac_read_bits(bs, 24);
    }
}

void ext_time(SVAC_Bitstream* bs, SVAC_ExtInfo* ext)
{
    svac_read_bits(bs, 8);
    svac_read_bits(bs, 8);
    svac_read_bits(bs, 16);
    ext->hour = int32_t(svac_read_bits(bs, 5));
    ext->minute = int32_t(svac_read_bits(bs, 6));
    ext->second = int32_t(svac_read_bits(bs, 6));
    ext->subsecond = int32_t(svac_read_bits(bs, 14));
    // One bit tells whether a date follows. The year has 7 bits, so it spans 2000 to 2127; without
    // a date all three fields are set to 0, which no dated item gives for the year.
    if (svac_read_bits(bs, 1)) {
        ext->year = 2000 + int32_t(svac_read_bits(bs, 7));
        ext->month = int32_t(svac_read_bits(bs, 4));
        ext->day = int32_t(svac_read_bits(bs, 5));
    } else {
        ext->year = ext->month = ext->day = 0;
    }
    ext->time_last = int32_t(svac_read_bits(bs, 8));
    ext->flags |= SVAC_EXT_TIME;
}

// Skips what is left of an item of `length` bytes counted from bit `from`; false when
// the item read more than its length.
bool ext_finish(SVAC_Bitstream* bs, int64_t length_bits, int32_t from)
{
    // The count is in 64 bits so that the subtraction cannot overflow. An item of 40 bytes of
    // which 32 were read leaves 320 - 256 = 64 bits to skip. An item that read too much gets no
    // correction; the reader stays where it is.
    int64_t left = length_bits - (int64_t(bs->position) - from);
    if (left > 0)
        svac_skip_bits(bs, int32_t(left > 0x40000000 ? 0x40000000 : left));
    return left >= 0;
}

void ext_car_plate(SVAC_Bitstream* bs, SVAC_ExtInfo* ext)
{
    if (ext->plate_count >= SVAC_EXT_MAX_PLATES) {
        svac_print("error! car id larger than 20\n");
        return;
    }
    int length = int(svac_read_bits(bs, 8));
    int subtype = int(svac_read_bits(bs, 8));
    if (subtype != 5) {
        svac_print("Car plate do not support the subtype!\n");
        return;
    }
    // The length counts from here, behind the subtype byte. The fields below take 1 + 15 + 4 + 4 +
    // 8 = 32 bytes, and a longer item has its rest skipped.
    const int32_t from = bs->position;
    SVAC_ExtCarPlate& e = ext->plates[ext->plate_count++];
    ext->flags |= SVAC_EXT_CAR_PLATE;
    e.code = uint8_t(svac_read_bits(bs, 8));
    read_bytes(bs, e.plate, 15);
    e.value1 = svac_read_bits(bs, 32);
    e.value2 = svac_read_bits(bs, 32);
    read_bytes(bs, e.tail, 8);
    if (!ext_finish(bs, 8 * int64_t(length), from))
        svac_print("Error! car plate length is wrong!\n ");
}

void ext_id_card(SVAC_Bitstream* bs, SVAC_ExtInfo* ext)
{
    if (ext->id_card_count >= SVAC_EXT_MAX_ID_CARDS) {
        svac_print("error! ID_CARD_NUM larger than 20\n");
        return;
    }
    int length = int(svac_read_bits(bs, 8));
    int subtype = int(svac_read_bits(bs, 8));
    if (subtype != 0) {
        svac_print("Car plate do not support the subtype!\n");
        return;
    }
    // The length counts from behind the subtype, as for car plates; the fields below take 164
    // bytes. No flag bit is set for this item, so id_card_count alone tells that it came.
    const int32_t from = bs->position;
    SVAC_ExtIdCard& e = ext->id_cards[ext->id_card_count++];
    e.code = uint8_t(svac_read_bits(bs, 8));
    read_bytes(bs, e.number, 18);
    read_bytes(bs, e.text, 30);
    e.value = uint16_t(svac_read_bits(bs, 16));
    read_bytes(bs, e.field24, 24);
    read_bytes(bs, e.field70, 70);
    read_bytes(bs, e.tail, 19);
    if (!ext_finish(bs, 8 * int64_t(length), from))
        svac_print("Error! ID card length is wrong!\n ");
}

void ext_area(SVAC_Bitstream* bs, SVAC_ExtInfo* ext)
{
    // The item is collected in a zeroed local first, because its subtype decides which slot it
    // goes to, and data bytes beyond the stored length then read as 0.
    SVAC_ExtArea a{};
    int length = int(svac_read_bits(bs, 8));
    a.subtype = uint8_t(svac_read_bits(bs, 8));
    read_bytes(bs, a.bytes3, 3);
    a.byte4 = uint8_t(svac_read_bits(bs, 8));
    // Both values come low byte first: bytes 0x34 and 0x12 make 0x1234. The low byte is read in
    // its own statement, which fixes the order of the two reads.
    uint32_t lo = svac_read_bits(bs, 8);
    a.value1 = uint16_t(lo | (svac_read_bits(bs, 8) << 8));
    lo = svac_read_bits(bs, 8);
    a.value2 = uint16_t(lo | (svac_read_bits(bs, 8) << 8));
    int n = int(svac_read_bits(bs, 8));
    read_bytes(bs, a.bytes11, 3);
    // The record has room for 244 data bytes; the rest is skipped.
    int kept = n < SVAC_EXT_MAX_AREA_DATA ? n : SVAC_EXT_MAX_AREA_DATA;
    a.length = uint8_t(kept);
    read_bytes(bs, a.data, kept);
    skip_bytes(bs, n - kept);
    // The 13 are the fixed bytes read since the length: subtype 1, bytes3 3, byte4 1, the two
    // values 4, the data count 1 and bytes11 3.
    if (length > n + 13)
        skip_var_bits(bs, 8 * (length - n - 13));
    // Each subtype has one slot, so a later item of the same subtype replaces the earlier one.
    // Others are read and dropped, which keeps the reader in step.
    switch (a.subtype) {
    case 0x20: ext->area[0] = a; ext->flags |= SVAC_EXT_AREA1; break;
    case 0x21: ext->area[1] = a; ext->flags |= SVAC_EXT_AREA2; break;
    case 0x22: ext->area[2] = a; ext->flags |= SVAC_EXT_AREA3; break;
    default: break;
    }
}

void ext_mac_wifi(SVAC_Bitstream* bs, SVAC_ExtInfo* ext)
{
    const int32_t from = bs->position;
    int length = int(svac_read_bits(bs, 8));
    int subtype = int(svac_read_bits(bs, 8));
    if (subtype < 0 || subtype > 3) {
        svac_print("mac wifi do not support the subtype!\n");
        return;
    }
    // The length includes its own byte and the subtype, as the start position above shows. A
    // length of 18 gives 17 / 8 = 2 entries of 8 bytes; lengths below 9 give none.
    int count = (length - 1) / 8;
    if (count > SVAC_EXT_MAX_MAC_WIFI) {
        svac_print("mac wifi num larger than max_mac_wifi_num!\n");
        return;
    }
    for (int i = 0; i < count; ++i) {
        SVAC_ExtMacWifi e{};
        read_bytes(bs, e.address, 6);
        e.value = uint16_t(svac_read_bits(bs, 16));
        // Several lists in one call share the room of 100 entries.
        if (ext->mac_wifi_count < SVAC_EXT_MAX_MAC_WIFI)
            ext->mac_wifi[ext->mac_wifi_count++] = e;
    }
    if (!ext_finish(bs, 8 * int64_t(length), from))
        svac_print("Error! mac wifi length is wrong!\n ");
}

void ext_perimeter(SVAC_Bitstream* bs, SVAC_ExtInfo* ext)
{
    const int32_t from = bs->position;
    int length = int(svac_read_bits(bs, 16));
    ext->guard_byte0 = uint8_t(svac_read_bits(bs, 8));
    ext->guard_byte1 = uint8_t(svac_read_bits(bs, 8));
    ext->guard_value3 = int32_t(svac_read_bits(bs, 3));
    // The stream itself gives the width of the coordinates. The same width is used for the four
    // values here and for two fields of each rule below.
    const int n = int(svac_read_bits(bs, 5));
    ext->guard_coord_bits = n;
    for (int i = 0; i < 4; ++i)
        ext->guard_coords[i] = int32_t(read_var_bits(bs, n));
    ext->guard_value4 = int32_t(svac_read_bits(bs, 4));
    const int32_t count = svac_read_ue(bs);
    int32_t stored = 0;
    // A negative count runs no round, and a count larger than the data holds stops once the reader
    // is used up.
    for (int64_t i = 0; i < count && !svac_bs_exhausted(bs); ++i) {
        int32_t r[11];
        r[0] = svac_read_ue(bs);
        r[1] = int32_t(read_var_bits(bs, n));
        r[2] = int32_t(read_var_bits(bs, n));
        r[3] = svac_read_ue(bs);
        r[4] = svac_read_ue(bs);
        r[5] = int32_t(svac_read_bits(bs, 1));
        r[6] = int32_t(svac_read_bits(bs, 5));
        r[7] = int32_t(svac_read_bits(bs, 1));
        r[8] = int32_t(svac_read_bits(bs, 3));
        r[9] = int32_t(svac_read_bits(bs, 1));
        r[10] = int32_t(svac_read_bits(bs, 2));
        // The record has room for 50 rules; later ones are read and dropped.
        if (stored < SVAC_EXT_MAX_GUARD_RULES)
            std::memcpy(ext->guard_rules[stored++], r, sizeof r);
    }
    // The number of rules stored is reported, at most 50, and not the number the stream announced.
    ext->guard_rule_count = stored;
    // This length is in units of 4 bytes and counts from its own 16-bit field, unlike the byte
    // lengths of the other items.
    if (!ext_finish(bs, 32 * int64_t(length), from))
        svac_print("Error! Perimeter guard length is wrong!\n ");
}

} // namespace

int svac_parse_extension(SVAC_Context* ctx)
{
    SVAC_Bitstream* bs = &ctx->bs;
    // The record is set by SVAC_Decode for the length of one call, so this may run only inside
    // such a call.
    SVAC_ExtInfo* ext = ctx->ext;
    for (;;) {
        int type = int(svac_read_bits(bs, 8));
        switch (type) {
        case 1:
        case 2:
        case 3: ext_skip_item(bs, type); break;
        case 4: ext_time(bs, ext); break;
        case 9: ext_perimeter(bs, ext); break;
        case 0x81: ext_id_card(bs, ext); break;
        case 0x82: ext_area(bs, ext); break;
        case 0x83: ext_car_plate(bs, ext); break;
        case 0x87: ext_mac_wifi(bs, ext); break;
        // Type 0x80 ends the list with success, without a look at whether the reader is exhausted.
        case 0x80: return 0;
        // An unknown type has no known size to skip, so the list ends here. That counts as success
        // unless the reader ran out.
        default: return svac_bs_exhausted(bs) ? SVAC_ERR_OUT_OF_DATA : 0;
        }
        // Tested after each item, so the loop ends even if the data stops without an end type.
        if (svac_bs_exhausted(bs))
            return SVAC_ERR_OUT_OF_DATA;
    }
}
