// Picture header of SVAC 2.0 pictures: the uncompressed part read with the bit reader, then
// the compressed header read with the boolean decoder.
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"
#include "svac2dec_mem.h"

// Runs for each header once the layer's size is fixed, and a negative result fails the picture.
// The start function declared next to it runs only when step 19 takes a new picture buffer.
int svac2dec_prepare_picture_buffers(SVAC2_Context* ctx, svac2dec_layer& l);
void svac2dec_start_picture_buffers(svac2dec_layer& l);

namespace {

inline int u(svac2dec_bitreader* br, int n) { return svac2dec_read_bits(br, n); }
inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Segment features outlive a picture: when update_data is 0, or segmentation is off, feature_data
// and feature_mask keep what an earlier header sent, until an intra picture clears them. The two
// update flags are zeroed before the early return so that they can't keep an earlier picture's
// values.
void read_segmentation(svac2dec_bitreader* br, svac2dec_segmentation* s) {
    s->update_map = 0;
    s->update_data = 0;
    s->enabled = static_cast<uint8_t>(u(br, 1));
    if (!s->enabled) return;
    // A probability whose presence bit is 0 stays at 255. This also wipes the values of earlier
    // pictures, even when no new map follows.
    std::memset(s->tree_probs, 255, sizeof s->tree_probs);
    std::memset(s->pred_probs, 255, sizeof s->pred_probs);
    s->update_map = static_cast<uint8_t>(u(br, 1));
    if (s->update_map) {
        for (auto& p : s->tree_probs)
            if (u(br, 1)) p = static_cast<uint8_t>(u(br, 8));
        s->temporal_update = static_cast<uint8_t>(u(br, 1));
        if (s->temporal_update)
            for (auto& p : s->pred_probs)
                if (u(br, 1)) p = static_cast<uint8_t>(u(br, 8));
    }
    s->update_data = static_cast<uint8_t>(u(br, 1));
    if (!s->update_data) return;
    s->abs_delta = static_cast<uint8_t>(u(br, 1));
    // An update replaces the whole set: a feature not sent again for a segment is off afterwards,
    // even if an earlier picture had set it.
    std::memset(s->feature_mask, 0, sizeof s->feature_mask);
    std::memset(s->feature_data, 0, sizeof s->feature_data);
    // Value widths of features 0 to 3. Feature 3 has no value, so its mask bit alone carries it.
    // Feature 1, with 6 bits and a sign (-63 to 63), is the loop-filter level that
    // svac2dec_build_lf_levels uses.
    static const int kBits[4] = {8, 6, 2, 0};
    static const int kMax[4] = {255, 63, 3, 0};
    static const bool kSigned[4] = {true, true, false, false};
    for (int seg = 0; seg < MAX_SEGMENTS; ++seg) {
        for (int f = 0; f < 4; ++f) {
            if (!u(br, 1)) continue;
            s->feature_mask[seg] = static_cast<uint8_t>(s->feature_mask[seg] | (1u << f));
            int v = kBits[f] ? u(br, kBits[f]) : 0;
            if (v > kMax[f]) v = kMax[f];
            // The sign follows the magnitude and is in the stream only for features 0 and 1. It is
            // read even for a magnitude of 0, and skipping it there would shift all later fields.
            if (kSigned[f] && u(br, 1)) v = -v;
            s->feature_data[seg][f] = static_cast<int16_t>(v);
        }
    }
}

// Nine coefficients are coded and the tenth is derived: twice the sum of the first nine plus the
// tenth comes to 64 plus the last coded number. With a sum of 10 and a last number of 0, c[9] is 0
// - 20 + 64 = 44. The sum is held in 64 bits because nine 32-bit values can overflow 32.
void read_alf_coeffs(svac2dec_bitreader* br, int32_t c[10]) {
    int64_t sum = 0;
    for (int k = 0; k < 9; ++k) {
        c[k] = svac2dec_read_se_golomb(br);
        sum += c[k];
    }
    const int64_t c9 = int64_t{svac2dec_read_se_golomb(br)} - 2 * sum + 64;
    // Coefficients of damaged data are kept within 32 bits.
    c[9] = static_cast<int32_t>(c9 < INT32_MIN ? INT32_MIN : c9 > INT32_MAX ? INT32_MAX : c9);
}

}  // namespace

// Plane 0 can have up to 16 filters, in coeffs[0] to coeffs[15], shared out over 16 regions;
// planes 1 and 2 have one each, in coeffs[16] and coeffs[17]. All three switches come before any
// coefficients. A plane that is off leaves its old coefficients in place, so readers must test
// alf_enable first.
void svac2dec_read_alf_params(svac2dec_bitreader* br, svac2dec_alf_params* a) {
    for (auto& e : a->alf_enable) e = u(br, 1);
    if (a->alf_enable[0]) {
        std::memset(a->region_start, 0, sizeof a->region_start);
        a->alf_filter_num = u(br, 4) + 1;
        int pos = 0;
        for (int i = 0; i < a->alf_filter_num; ++i) {
            if (i > 0) {
                // With 16 filters each region starts its own, so no step is coded. Otherwise a
                // 4-bit step leads from one start to the next.
                pos += a->alf_filter_num == 16 ? 1 : u(br, 4);
                // Up to 14 steps of 15 can bring pos to 210. Starts past region 15 are dropped,
                // but their coefficients are still read to keep the reader in step.
                if (pos < 16) a->region_start[pos] = 1;
            }
            read_alf_coeffs(br, a->coeffs[i]);
        }
        // The map is a running count of the starts passed. Three filters with steps 4 and 5 start
        // at regions 0, 4 and 9, so regions 0-3 use filter 0, 4-8 filter 1 and 9-15 filter 2.
        a->region_map[0] = 0;
        for (int k = 1; k < 16; ++k)
            a->region_map[k] = static_cast<uint8_t>(a->region_map[k - 1] + (a->alf_filter_num > 1 && a->region_start[k]));
        // Damaged steps can name more starts than filters were sent: stay within them.
        for (auto& m : a->region_map)
            if (m >= a->alf_filter_num) m = static_cast<uint8_t>(a->alf_filter_num - 1);
    }
    if (a->alf_enable[1]) read_alf_coeffs(br, a->coeffs[16]);
    if (a->alf_enable[2]) read_alf_coeffs(br, a->coeffs[17]);
}

// Derives the grid sizes from width and height, which must be set first. Partial units at the
// right and bottom count as whole ones: 1920x1080 with 64x64 superblocks gives 240x135 units of 8
// samples and 30x17 superblocks, 510 in all.
void svac2dec_layer_geometry(SVAC2_Context* ctx, svac2dec_layer* l) {
    l->sb_size = ctx->sps.sb_128 ? 128 : 64;
    l->sb_log2 = ctx->sps.sb_128 ? 7 : 6;
    l->sb_mi = l->sb_size / 8;
    l->sb_mi_log2 = l->sb_log2 - 3;
    l->mi_cols = (l->width + 7) / 8;
    l->mi_rows = (l->height + 7) / 8;
    l->sb_cols = (l->width + l->sb_size - 1) / l->sb_size;
    l->sb_rows = (l->height + l->sb_size - 1) / l->sb_size;
    l->sb_count = l->sb_cols * l->sb_rows;
    // One superblock wider than the picture, so a row has spare units after its last column.
    l->mi_stride = l->mi_cols + l->sb_mi;
    l->chroma_width = l->width / 2;
    l->chroma_height = l->height >> ctx->chroma_shift_y;
}

// Hands out a scratch buffer that the layer owns and reuses. It grows but does not shrink, and
// growing discards the old contents, so a pointer from an earlier call may be dead after the next
// one. Returns null for an empty size or when memory runs out.
uint8_t* svac2dec_post_copy(svac2dec_layer* l, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    const size_t n = static_cast<size_t>(width) * height + 64;
    if (l->post_copy_size < n) {
        svac2dec_freep(&l->post_copy);
        // Zeroed before the allocation, so that a failure leaves a null buffer with size 0 and the
        // next call tries again.
        l->post_copy_size = 0;
        l->post_copy = static_cast<uint8_t*>(svac2dec_malloc(n));
        if (!l->post_copy) return nullptr;
        l->post_copy_size = n;
    }
    // The 64 spare bytes sit right behind this call's width * height area, so they move with the
    // size and are cleared again on each call. The area before them is not cleared.
    std::memset(l->post_copy + n - 64, 0, 64);
    return l->post_copy;
}

// Also the cleanup after a failed allocation, when some of the pointers are still null. Sizes and
// counts go back to 0 along with the pointers, so that a later size check can't match buffers that
// are gone.
void svac2dec_free_layer_buffers(svac2dec_layer* l) {
    for (auto& a : l->above_ctx) svac2dec_freep(&a);
    svac2dec_freep(&l->above_partition);
    svac2dec_freep(&l->seg_map);
    svac2dec_freep(&l->mi_alloc);
    l->mi_alloc_count = 0;
    // These two are reset without being freed.
    l->mi_origin = nullptr;
    l->owner_origin = nullptr;
    for (auto& set : l->line)
        for (auto& b : set) svac2dec_freep(&b);
    for (auto& s : l->line_stride) s = 0;
    for (auto& s : l->sao) svac2dec_freep(&s);
    for (auto& a : l->alf_flags) svac2dec_freep(&a);
    l->sao_alf_count = 0;
    svac2dec_freep(&l->post_copy);
    l->post_copy_size = 0;
    l->above_cols = 0;
    l->alloc_width = l->alloc_height = 0;
    l->buffers_allocated = 0;
}

namespace {

int alloc_layer_buffers(svac2dec_layer* l) {
    // The above contexts span whole superblocks: a new superblock size needs them anew too.
    const size_t cols = static_cast<size_t>(l->sb_cols) * l->sb_mi;
    if (l->buffers_allocated && l->alloc_width == l->width && l->alloc_height == l->height && l->above_cols == cols)
        return 0;
    svac2dec_free_layer_buffers(l);
    // One superblock of room past the last column: explicit tiles may start off the
    // superblock grid, and a superblock begun there reaches past it.
    for (auto& a : l->above_ctx) a = static_cast<uint8_t*>(svac2dec_mallocz(2 * (cols + l->sb_mi)));
    // Cleared memory is needed here: a new segment map has to read as segment 0 until a picture
    // writes it.
    l->above_partition = static_cast<uint8_t*>(svac2dec_mallocz(cols));
    l->seg_map = static_cast<uint8_t*>(svac2dec_mallocz(static_cast<size_t>(l->mi_cols) * l->mi_rows));
    if (!l->above_ctx[0] || !l->above_ctx[1] || !l->above_ctx[2] || !l->above_partition || !l->seg_map) {
        svac2dec_free_layer_buffers(l);
        return -1;
    }
    l->above_cols = cols;
    l->alloc_width = l->width;
    l->alloc_height = l->height;
    l->buffers_allocated = 1;
    return 0;
}

// Superblocks the picture's tiles hold: each starts one at its first row and column and every
// superblock side after them. Tiles of explicit sizes off the superblock grid hold more than
// the picture's grid; tiles on it hold exactly the grid.
int tile_superblocks(const svac2dec_layer& l) {
    // Rounding up is done per tile. With 8 units to a superblock, a picture 24 units wide needs 3
    // superblocks across, but tiles of 12 and 12 units need 2 each, so 4. The total becomes
    // remaining_sb.
    const int S = l.sb_mi;
    int64_t total = 0;
    for (int k = 0; k < l.tile_nums; ++k) {
        const svac2dec_tile& t = l.tiles[k];
        const int64_t rows = (t.mi_row_end - t.mi_row_start + S - 1) / S;
        const int64_t cols = (t.mi_col_end - t.mi_col_start + S - 1) / S;
        // A tile without rows or columns adds nothing.
        if (rows > 0 && cols > 0) total += rows * cols;
    }
    return static_cast<int>(total);
}

// Layers 0 to 4 take the base size and higher ones the full size. Without t_svc the layer is 0, so
// such a stream uses the base size.
void set_layer_size(SVAC2_Context* ctx, svac2dec_layer* l, int index) {
    l->width = index <= 4 ? ctx->base_width : ctx->width;
    l->height = index <= 4 ? ctx->base_height : ctx->height;
    svac2dec_layer_geometry(ctx, l);
}

}  // namespace

// Fills one row of 12 levels per segment, indexed by reference * 2 + mode, each within 0 to 63. It
// needs the segment features and the deltas of the same header, hence its place after both in
// read_picture_header. That caller skips it when filter_level is 0, and the table then keeps older
// values.
void svac2dec_build_lf_levels(SVAC2_Context* ctx, svac2dec_layer* l) {
    const svac2dec_header& h = ctx->hdr;
    // Deltas count double from level 32 up. The picture's level decides this, not the segment's:
    // with level 40 and a segment offset of -10, a reference delta of 1 gives 30 + 1 * 2 = 32.
    const int scale = 1 << (h.filter_level >> 5);
    for (int seg = 0; seg < MAX_SEGMENTS; ++seg) {
        int lvl = h.filter_level;
        // Bit 1 of the mask marks feature 1. Its value replaces the picture's level when abs_delta
        // is set and is added to it otherwise.
        if (ctx->seg.enabled && (ctx->seg.feature_mask[seg] & 2)) {
            const int data = ctx->seg.feature_data[seg][1];
            lvl = clampi(ctx->seg.abs_delta ? data : h.filter_level + data, 0, 63);
        }
        uint8_t* e = l->lf_levels[seg];
        if (!h.mode_ref_delta_enabled) {
            std::memset(e, lvl, 12);
            continue;
        }
        // Reference 0 has no mode delta, so it fills one entry and the second is just set to 0.
        e[0] = static_cast<uint8_t>(clampi(lvl + h.ref_deltas[0] * scale, 0, 63));
        e[1] = 0;
        for (int ref = 1; ref <= 5; ++ref)
            for (int m = 0; m < 2; ++m)
                e[ref * 2 + m] = static_cast<uint8_t>(clampi(lvl + (h.ref_deltas[ref] + h.mode_deltas[m]) * scale, 0, 63));
    }
}

namespace {
// Fields are stored into the context as they are read, so a failure leaves them half updated and
// the wrapper below has to drop the picture. Returns -1 for a missing reference or failed
// allocation, -2 when the boolean decoder can't start or the chroma format is wrong, and -3 for
// values out of range; a tile error passes through with its own code.
int read_picture_header(SVAC2_Context* ctx) {
    svac2dec_bitreader* br = &ctx->br;
    svac2dec_header& h = ctx->hdr;
    const svac2dec_sps& sps = ctx->sps;

    // 1. Probability context and switches.
    h.frame_context_idx = 0;
    h.refresh_frame_context = 1;
    h.no_backward_adaptation = 1;
    h.reset_frame_context = 0;
    ctx->fc = ctx->saved_fc[h.frame_context_idx];
    // Has to be saved before the new frame_type overwrites it in step 4.
    ctx->prev_frame_type = ctx->frame_type;

    // 2-4. Numbering, layer and type.
    const int frame_num = u(br, 8);
    // frame_num has 8 bits and wraps, so a jump of 128 or more counts as a wrap. From 250 to 3
    // adds 256 to the high part, giving 259 if it was 0; from 3 back to 250 takes 256 off again,
    // for a late picture.
    const int p = ctx->frame_num_prev;
    if (frame_num < p && p - frame_num >= 128) ctx->frame_num_high += 256;
    if (frame_num > p && frame_num - p >= 128) ctx->frame_num_high -= 256;
    h.frame_num = frame_num;
    const int layer = sps.t_svc ? u(br, 3) : 0;
    h.layer = layer;
    // Set before the first possible error return, because the wrapper uses it to find the layer to
    // clean up.
    ctx->cur_layer = layer;
    svac2dec_layer* l = &ctx->layers[layer];
    const int frame_type = u(br, 1);
    ctx->frame_type = frame_type;
    h.frame_type = frame_type;
    const bool intra = frame_type == 0;
    // Numbering restarts at an intra picture: this overrides any wrap found above, and the count
    // becomes frame_num itself.
    if (intra) ctx->frame_num_high = 0;
    ctx->poc = ctx->frame_num_high + frame_num;
    ctx->frame_num_prev = frame_num;
    l->poc = ctx->poc;

    // 5. A new buffer for a new picture.
    h.new_buffer = l->picture_complete || ctx->poc != ctx->poc_prev_header;
    // Stored after the comparison, which needs the old value. A header repeated for the same
    // unfinished picture compares equal and keeps its buffer, unless step 19 finds a different
    // size.
    ctx->poc_prev_header = ctx->poc;

    // 6. Intra pictures start from the defaults.
    if (intra) {
        // Clearing happens before step 13, so features sent in this very header still take effect.
        std::memset(ctx->seg.feature_data, 0, sizeof ctx->seg.feature_data);
        std::memset(ctx->seg.feature_mask, 0, sizeof ctx->seg.feature_mask);
        ctx->seg.abs_delta = 0;
        svac2dec_freep(&ctx->prev_seg_map);
        // A map allocated for another size (the sequence changed since) is replaced, zeroed,
        // when the layer's buffers are sized below.
        if (l->seg_map && l->buffers_allocated && l->alloc_width == l->width && l->alloc_height == l->height)
            std::memset(l->seg_map, 0, static_cast<size_t>(l->mi_cols) * l->mi_rows);
        svac2dec_load_default_probs(&ctx->fc);
        // The saved copy is reset as well: step 1 copies it for the next picture, which would
        // otherwise start from probabilities older than this intra picture.
        ctx->saved_fc[h.frame_context_idx] = ctx->fc;
    }

    // 7. Block-level quantiser deltas.
    h.delta_q_present = 0;
    h.delta_q_unit = 0;
    // Block-level deltas and segmentation exclude each other: these bits are in the stream only
    // when the sequence has segmentation off.
    if (!sps.seg_enabled) {
        h.delta_q_present = u(br, 1);
        if (h.delta_q_present) {
            const int unit = u(br, 3);
            // Three bits can carry up to 7, and with 64x64 superblocks a unit of 4 would already
            // give 12 - 12 = 0.
            if (unit > 3) {
                svac2dec_log("KL_SVAC2DEC:invalid delta_q_unit: %d\n", unit);
                return -3;
            }
            // Unit block size: 64x64 superblocks 12, 9, 6, 3; 128x128 ones 15, 12, 9, 6.
            h.delta_q_unit = (sps.sb_128 ? 15 : 12) - 3 * unit;
        }
    }

    // 8. References.
    if (!intra) {
        h.drop_mask = u(br, 5);
        h.explicit_deltas = u(br, 1);
        h.rps_idx = u(br, 6);
        // The chosen entry is written as well as read. Deltas sent explicitly stay in it, so a
        // later header that names the same index without explicit deltas gets them.
        svac2dec_rps* rps = &ctx->rps[h.rps_idx];
        l->rps = rps;
        const int n = sps.num_ref_frames;
        if (n < 0 || n > 5) {
            // A refused sequence set keeps its values; its reference count is not usable.
            svac2dec_log("KL_SVAC2DEC:num_ref_frames %d beyond 5\n", n);
            return -3;
        }
        rps->n = n;
        // Gives 2 or 3, plus 100 above 8 bits: chroma_format_idc 1 at 10 bits is 102. Step 19 must
        // use the same formula for new buffers, or references would fail the comparison below.
        const int format = (sps.chroma_format_idc == 1 ? 2 : 3) + (ctx->bit_depth > 8 ? 100 : 0);
        for (int i = 0; i < n; ++i) rps->drop[i] = (h.drop_mask >> i) & 1;
        // The scale factors below need the layer's size, which is otherwise set in step 15. An
        // inter picture of a layer that has buffers keeps the size they were made for.
        if (!l->buffers_allocated) set_layer_size(ctx, l, layer);
        for (int i = 0; i < 5; ++i) {
            l->ref_slot[i] = -1;
            l->ref_pic[i] = nullptr;
            l->ref_poc[i] = -1;
        }
        for (int i = 0; i < n; ++i) {
            int delta;
            if (h.explicit_deltas) {
                // Reference 2 alone has a sign, so it can lie later in order than the picture: a
                // delta of -2 at count 10 names picture 12.
                if (i == 2) {
                    const int sign = u(br, 1);
                    const int mag = u(br, 6);
                    delta = sign ? -mag : mag;
                } else {
                    delta = u(br, 6);
                }
            } else {
                delta = rps->delta[i];
            }
            // A zero delta after the first reference repeats reference 0. This relies on delta[0]
            // having been stored by the first pass of this loop.
            if (delta == 0 && i > 0) delta = rps->delta[0];
            const int ref_poc = ctx->poc - delta;
            int slot = -1;
            for (int s = 0; s < SVAC2_REF_SLOTS; ++s) {
                if (ctx->slots[s].used && ctx->slots[s].picture && ctx->slots[s].poc == ref_poc) {
                    slot = s;
                    break;
                }
            }
            if (slot < 0) {
                svac2dec_log("KL_SVAC2DEC:reference %d (picture %d) not found\n", i, ref_poc);
                return -1;
            }
            rps->delta[i] = delta;
            rps->poc[i] = ref_poc;
            l->ref_slot[i] = slot;
            l->ref_pic[i] = ctx->slots[slot].picture;
            l->ref_poc[i] = ref_poc;
            svac2dec_setup_scale_factors(&l->sf[i], l->ref_pic[i]->width, l->ref_pic[i]->height, l->width,
                                         l->height);
            // A reference of another chroma format (a sequence change) has planes of other
            // heights than prediction would read.
            if (l->ref_pic[i]->format != format) {
                svac2dec_log("KL_SVAC2DEC:reference %d has frame format %d, the picture %d\n", i,
                             l->ref_pic[i]->format, format);
                return -3;
            }
            // Prediction scales a reference by 1/16 to 2 only: outside that range it would be
            // read as if of the picture's own size, past its samples.
            if (!svac2dec_scale_valid(&l->sf[i])) {
                svac2dec_log("KL_SVAC2DEC:reference %d (%dx%d) cannot predict a %dx%d picture\n", i,
                             l->ref_pic[i]->width, l->ref_pic[i]->height, l->width, l->height);
                return -3;
            }
        }
        // Index 0 is no reference, so index 3 is the third one, whose delta may be negative. The
        // compressed header codes a reference mode only if these flags differ among references 1
        // to 5, so it can't do so with fewer than three.
        for (int r = 0; r < 6; ++r) l->ref_sign_bias[r] = (n >= 3 && r == 3) ? 1 : 0;
        const int m = u(br, 3);
        if (n + m > 8) {
            // The template holds eight numbers in all.
            svac2dec_log("KL_SVAC2DEC:too many references and drops: %d + %d\n", n, m);
            return -3;
        }
        rps->m = m;
        // Extra drops are stored right behind the n references: with n = 5 and m = 3 they take
        // entries 5 to 7.
        for (int k = 0; k < m; ++k) {
            const int delta = u(br, 6);
            rps->delta[n + k] = delta;
            rps->poc[n + k] = ctx->poc - delta;
        }
        h.num_extra_drops = m;
        h.allow_high_precision_mv = u(br, 1);
        // A set bit gives 5, the switchable filter, for which the compressed header also sends
        // filter probabilities. Otherwise a 3-bit code names one filter for the picture.
        if (u(br, 1)) {
            h.interp_filter = 5;
        } else {
            int filter = 0;
            if (svac2dec_map_interp_filter_code(u(br, 3), &filter) < 0) return -3;
            h.interp_filter = filter;
        }
    } else {
        h.drop_mask = 0;
        h.rps_idx = 0;
        h.explicit_deltas = 0;
        h.num_extra_drops = 0;
        l->rps = nullptr;
        for (int i = 0; i < 5; ++i) {
            l->ref_slot[i] = -1;
            l->ref_pic[i] = nullptr;
            l->ref_poc[i] = -1;
        }
        for (auto& b : l->ref_sign_bias) b = 0;
    }

    // 9. Loop filter.
    h.filter_level = u(br, 6);
    h.sharpness = u(br, 3);
    h.mode_ref_delta_enabled = u(br, 1);
    h.mode_ref_delta_update = 0;
    if (h.mode_ref_delta_enabled) {
        h.mode_ref_delta_update = u(br, 1);
        if (h.mode_ref_delta_update) {
            // Entries 0 to 5 are reference deltas, 6 and 7 mode deltas. One without an update bit
            // keeps its value from earlier headers.
            for (int k = 0; k < 8; ++k) {
                if (!u(br, 1)) continue;
                const int mag = u(br, 6);
                const int v = u(br, 1) ? -mag : mag;
                if (k < 6) h.ref_deltas[k] = v; else h.mode_deltas[k - 6] = v;
            }
        }
    }

    // 10-11. Sample adaptive offset and adaptive loop filter switches.
    for (int c = 0; c < 3; ++c) h.sao_enable[c] = sps.sao_enabled ? u(br, 1) : 0;
    if (sps.alf_enabled) {
        svac2dec_read_alf_params(br, &ctx->alf);
    } else {
        // Step 18 copies these switches for any sequence, so they can't be left over from an
        // earlier one.
        for (auto& e : ctx->alf.alf_enable) e = 0;
    }

    // 12. Quantiser.
    h.base_q_idx = u(br, 8);
    int* deltas[3] = {&h.delta_q_y_dc, &h.delta_q_uv_dc, &h.delta_q_uv_ac};
    for (int* d : deltas) {
        *d = 0;
        if (u(br, 1)) {
            const int mag = u(br, 4);
            *d = u(br, 1) ? -mag : mag;
        }
    }
    // Judged from the picture's values alone, without segment features. It makes the compressed
    // header skip the transform mode and use 0.
    h.lossless = h.base_q_idx == 0 && h.delta_q_y_dc == 0 && h.delta_q_uv_dc == 0 && h.delta_q_uv_ac == 0;

    // 13. Segmentation.
    if (sps.seg_enabled) {
        read_segmentation(br, &ctx->seg);
    } else {
        ctx->seg.enabled = 0;
        ctx->seg.update_map = 0;
        ctx->seg.update_data = 0;
    }

    // 14. Loop-filter tables.
    if (h.filter_level != 0) {
        // Thresholds depend on the sharpness alone and are kept per layer, so they are rebuilt
        // only when it changes. The levels also depend on deltas and segments and are rebuilt each
        // time.
        if (h.sharpness != l->last_sharpness) {
            svac2dec_build_lf_thresholds(l->lfthr, h.sharpness);
            l->last_sharpness = h.sharpness;
        }
        svac2dec_build_lf_levels(ctx, l);
    }

    // 15. Per-picture buffers.
    if (!l->buffers_allocated || intra) set_layer_size(ctx, l, layer);
    if (alloc_layer_buffers(l) < 0 || svac2dec_prepare_picture_buffers(ctx, *l) < 0) {
        svac2dec_log("KL_SVAC2DEC:alloc picture buffers error!\n");
        return -1;
    }

    // 16. Tiles.
    if (sps.tile_enabled) {
        const int r = svac2dec_read_tile_info(ctx, l);
        if (r < 0) return r;
    } else {
        // One tile covers the whole picture, in units of 8 samples. This needs mi_rows and
        // mi_cols, so it comes after the layer's size is set.
        l->tile_cols = l->tile_rows = l->tile_nums = 1;
        l->log2_tile_cols = l->log2_tile_rows = 0;
        l->tiles[0] = {0, l->mi_rows, 0, l->mi_cols};
    }

    // 17. The arithmetic-coded rest of the unit.
    svac2dec_align_byte(br);
    // The length is the smaller of what the bit count and the buffer's end allow, and not below 0.
    // With 20 bits left it is 3 bytes, or 2 if the buffer ends there.
    const int64_t left_bits = br->size_bits - br->pos;
    const int64_t bytes = left_bits > 0 ? (left_bits + 7) / 8 : 0;
    const uint8_t* start = br->start + (br->pos >> 3);
    const int64_t avail = br->end - br->start - (br->pos >> 3);
    if (svac2dec_bool_init(&ctx->bd, start, static_cast<size_t>(bytes < avail ? bytes : (avail > 0 ? avail : 0))) != 0)
        return -2;

    // 18. Compressed header.
    svac2dec_compressed_header ch{};
    ch.lossless = h.lossless;
    ch.intra_only = intra;
    ch.alf_enabled = sps.alf_enabled;
    for (int c = 0; c < 3; ++c) ch.alf_enable[c] = ctx->alf.alf_enable[c];
    // On an intra picture h still holds the filter and vector precision of an earlier inter
    // picture, so zeros are passed instead.
    ch.interp_filter = intra ? 0 : h.interp_filter;
    for (int r = 0; r < 6; ++r) ch.sign_bias[r] = l->ref_sign_bias[r];
    ch.allow_high_precision_mv = intra ? 0 : h.allow_high_precision_mv;
    svac2dec_read_compressed_header(&ctx->bd, &ctx->fc, &ch);
    h.tx_mode = ch.tx_mode;
    h.reference_mode = ch.reference_mode;

    // 19. The picture buffer.
    // A buffer of another size (a header repeated after a size change) is replaced too.
    if (!l->current || l->current->width != l->width || l->current->height != l->height) h.new_buffer = 1;
    if (h.new_buffer) {
        if (sps.chroma_format_idc != 1 && sps.chroma_format_idc != 2) {
            svac2dec_log("KL_SVAC2DEC:error chroma format: %d\n", sps.chroma_format_idc);
            return -2;
        }
        svac2dec_frame_release(&l->current);
        const int format = (sps.chroma_format_idc == 1 ? 2 : 3) + (ctx->bit_depth > 8 ? 100 : 0);
        l->current = svac2dec_pool_get(&l->pool, l->width, l->height, format);
        if (!l->current) return -1;
        svac2dec_start_picture_buffers(*l);
        // Progress starts over only with a new buffer. A repeated header that keeps its buffer
        // keeps these counts too, so superblocks already decoded still count.
        l->remaining_sb = tile_superblocks(*l);
        l->tiles_decoded = 0;
        l->lf_tiles_done = 0;
        l->lf_held = 0;
        l->picture_complete = 0;
    }

    // 20. Above contexts over whole superblocks.
    for (auto& a : l->above_ctx) std::memset(a, 0, 2 * (l->above_cols + l->sb_mi));
    std::memset(l->above_partition, 0, l->above_cols);
    return 0;
}

}  // namespace

int svac2dec_read_picture_header(SVAC2_Context* ctx) {
    const int r = read_picture_header(ctx);
    if (r < 0) {
        // A picture whose header failed is not decoded: its data units find no picture
        // (and never run on half-set probabilities or tables).
        svac2dec_layer& l = ctx->layers[ctx->cur_layer];
        svac2dec_frame_release(&l.current);
        // Marking it complete makes the next header on this layer take a new buffer, even if it
        // repeats the same picture number.
        l.picture_complete = 1;
    }
    return r;
}
