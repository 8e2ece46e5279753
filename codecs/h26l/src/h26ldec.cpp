// H.26L decoder: the entry points, the memory arena, the frame header, the picture
// loop with its reference store, and the bit reader.
#include "h26l_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Runs the decoder from a caller-supplied memory block to finished pictures. H26L_Open carves the
// context, picture store and per-block arrays from that block; H26L_Decode copies and checks a
// frame, then decodes one picture, or two fields in field coding. The store is a list with the
// newest reference picture at position 0, and reference lists, rollback after errors and output
// all depend on that order. Reference pictures are handed back one step late so that B pictures
// can be shown before them, and H26L_Flush returns the last one waiting.
constexpr int32_t kBufferSize = 2097152;
// Zero bytes kept behind the frame data, so a reader that runs past the end finds defined zeros.
// They lower the largest accepted frame to 2097152 - 160 = 2096992 bytes.
constexpr int32_t kPadding = 160;
constexpr const char* kVersion = "svn version: 67111.\nsource: vqr codecs/h26l";

// Carves `size` bytes, 16-byte aligned and zero-filled, from the caller's block. After
// one failed carve `left` stays negative and every later carve fails too.
void* carve(H26L_MemBlock* mem, int64_t size)
{
    if (!mem || !mem->cur) return nullptr;
    const uintptr_t cur = reinterpret_cast<uintptr_t>(mem->cur);
    // Bytes up to the next multiple of 16: an address ending in 5 skips 11, an aligned one skips 0
    // thanks to the outer % 16.
    const int64_t skip = int64_t((16 - cur % 16) % 16);
    int64_t left = int64_t(mem->left) - size - skip;
    const uintptr_t block = cur + uintptr_t(skip);
    mem->cur = reinterpret_cast<uint8_t*>(block + uintptr_t(size));
    // Without this floor a huge request could wrap to a positive count when narrowed, and later
    // carves would appear to succeed.
    if (left < INT32_MIN) left = INT32_MIN;
    mem->left = int32_t(left);
    if (left < 0 || size < 0) return nullptr;
    void* p = reinterpret_cast<void*>(block);
    std::memset(p, 0, size_t(size));
    return p;
}

// No constructor runs; the zero fill is the initial state, so T must be a type for which all-zero
// bytes are valid.
template <typename T>
T* carve_array(H26L_MemBlock* mem, int64_t count)
{
    return static_cast<T*>(carve(mem, count * int64_t(sizeof(T))));
}

// Assembling single bytes keeps the result independent of host byte order and of the alignment of
// p.
uint32_t read_le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int init_frame_buffers(H26L_Decoder* d, H26L_MemBlock* mem, int n)
{
    H26L_FrameStore* fs = carve_array<H26L_FrameStore>(mem, 1);
    if (!fs) {
        h26l_message("H26L_init_frame_buffers: fb->picbuf_shor!\n");
        return -2;
    }
    fs->size = n;
    fs->list = carve_array<H26L_Picture*>(mem, n);
    if (!fs->list) {
        h26l_message("H26L_init_frame_buffers: fb->picbuf_short");
        return -2;
    }
    for (int i = 0; i < n; ++i) {
        fs->list[i] = carve_array<H26L_Picture>(mem, 1);
        if (!fs->list[i]) {
            h26l_message("H26L_init_frame_buffers: fb->picbuf_short");
            return -2;
        }
    }
    // Planes carry a border of 16 luma or 8 chroma samples on every side. These widths must equal
    // y_stride and c_stride as set in H26L_Open.
    const int64_t lw = d->width + 32, lh = d->height + 32;
    const int64_t cw = d->cwidth + 16, ch = d->cheight + 16;
    for (int i = 0; i < n; ++i) {
        uint8_t* y = carve_array<uint8_t>(mem, lw * lh);
        uint8_t* u = carve_array<uint8_t>(mem, cw * ch);
        uint8_t* v = carve_array<uint8_t>(mem, cw * ch);
        if (!y || !u || !v) return -2;
        // Stored pointers address the first picture sample, behind the top and left border. For a
        // width of 176, lw is 208 and the offset is 16 * 208 + 16 = 3344.
        fs->list[i]->y = y + 16 * lw + 16;
        fs->list[i]->u = u + 8 * cw + 8;
        fs->list[i]->v = v + 8 * cw + 8;
    }
    // Set only once every plane exists, so the context never points to a half-built store.
    d->store = fs;
    return 0;
}

int init_global_buffers(H26L_Decoder* d, H26L_MemBlock* mem)
{
    const int64_t M = d->mb_count, B = d->blk_count;
    d->ref_idx = carve_array<int8_t>(mem, B);
    d->mb_data = carve_array<H26L_MbRecord>(mem, M);
    if (!d->mb_data) {
        h26l_message("H26L_init_global_buffers: img->mb_data\n");
        return -2;
    }
    // Without constrained_intra this array stays null, so its users have to test the flag first.
    if (d->constrained_intra) {
        d->intra_block = carve_array<uint8_t>(mem, M * 4);
        if (!d->intra_block) {
            h26l_message("H26L_init_global_buffers: img->intra_block\n");
            return -2;
        }
    }
    d->mv_a = carve_array<H26L_Mv>(mem, B);
    d->mv_b = carve_array<H26L_Mv>(mem, B);
    d->ipred_row = carve_array<int8_t>(mem, d->width / 4);
    d->dir_fw = carve_array<H26L_Mv>(mem, B);
    d->dir_bw = carve_array<H26L_Mv>(mem, B);
    d->b_fw_ref = carve_array<int8_t>(mem, B);
    d->b_bw_ref = carve_array<int8_t>(mem, B);
    d->b_fw_mv = carve_array<H26L_Mv>(mem, B);
    d->b_bw_mv = carve_array<H26L_Mv>(mem, B);
    // One check at the end is enough, because a carve that runs out of memory makes all later ones
    // fail too.
    if (!d->ref_idx || !d->mv_a || !d->mv_b || !d->ipred_row || !d->dir_fw || !d->dir_bw || !d->b_fw_ref ||
        !d->b_bw_ref || !d->b_fw_mv || !d->b_bw_mv)
        return -2;
    return 0;
}

// Frame store moves. Taking a buffer moves the last one to position 0.
void store_take(H26L_FrameStore* fs)
{
    // With three buffers [A, B, C] becomes [C, A, B]: the oldest is recycled as the newest and the
    // others age by one. used grows until the store is full.
    H26L_Picture* last = fs->list[fs->size - 1];
    std::memmove(fs->list + 1, fs->list, sizeof(H26L_Picture*) * size_t(fs->size - 1));
    fs->list[0] = last;
    if (fs->used < fs->size) ++fs->used;
}

// Exact inverse of the rotation in store_take, [C, A, B] back to [A, B, C]. used is not touched;
// the caller restores it.
void store_give_back(H26L_FrameStore* fs)
{
    H26L_Picture* first = fs->list[0];
    std::memmove(fs->list, fs->list + 1, sizeof(H26L_Picture*) * size_t(fs->size - 1));
    fs->list[fs->size - 1] = first;
}

void fill_border(uint8_t* p, int stride, int w, int h, int b)
{
    // Sides first: the rows copied above and below afterwards include the side borders, which is
    // what fills the corners.
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p + y * stride;
        std::memset(row - b, row[0], size_t(b));
        std::memset(row + w, row[w - 1], size_t(b));
    }
    for (int y = 1; y <= b; ++y) {
        std::memcpy(p - y * stride - b, p - b, size_t(w + 2 * b));
        std::memcpy(p + (h - 1 + y) * stride - b, p + (h - 1) * stride - b, size_t(w + 2 * b));
    }
}

// Must run before another picture predicts from this one, as fetch reads the border in place.
// first_field records the parity that B fields select their references by.
void finish_reference(H26L_Decoder* d)
{
    H26L_Picture* pic = d->cur;
    pic->first_field = (d->field_coding && !d->cur_second) ? 1 : 0;
    fill_border(pic->y, d->y_stride, d->width, d->height, 16);
    fill_border(pic->u, d->c_stride, d->cwidth, d->cheight, 8);
    fill_border(pic->v, d->c_stride, d->cwidth, d->cheight, 8);
}

// Validates the frame, reads its 20-byte header and prepares the bit reader. Returns -2 for
// missing data or a bad length and -1 for unsupported values; in those cases the copy in d->buffer
// is untouched.
int setup_frame(H26L_Decoder* d, H26L_PictureInfo* pic)
{
    if (!pic->data) {
        h26l_message("%s:%d: NULL pointer\n", "src\\h26ldec", 636);
        return -2;
    }
    if (pic->length < 20 || pic->length > kBufferSize - kPadding) {
        h26l_message("ERROR: frame length (%d) outside 20..%d\n", pic->length, kBufferSize - kPadding);
        return -2;
    }
    if (pic->coding_type < 0 || pic->coding_type > 2) {
        h26l_message("ERROR: coding_type (%d) not supported\n", pic->coding_type);
        return -1;
    }
    const uint8_t* hdr = pic->data;
    uint32_t first = read_le32(hdr + 4);
    const uint32_t flags = read_le32(hdr + 8);
    // The cast to int8_t makes the byte signed, so 0xF8 reads as -8, the lowest value accepted.
    const int init_qp = int8_t(hdr[12]);
    uint32_t total = read_le32(hdr + 16);
    if (init_qp < -8 || init_qp > 39) {
        h26l_message("ERROR: init_qp (%d) outside -8..39\n", init_qp);
        return -1;
    }
    // The sizes never reach past the frame.
    if (total > uint32_t(pic->length - 20)) total = uint32_t(pic->length - 20);
    // A first field longer than the frame's coded data is taken as half of it. The
    // caller's frame is left as it is: the correction goes into the decoder's copy.
    const bool fix_first = read_le32(hdr + 4) > read_le32(hdr + 16);
    // Example: first = 900 with total = 600 becomes 300, leaving 300 for the second field.
    // Afterwards first never exceeds total, so the unsigned subtraction for second_size cannot
    // wrap.
    if (fix_first || first > total) first = total / 2;

    // B-picture distances.
    const int c = pic->coding_type, b = pic->b_count;
    // trd is the distance between the two reference pictures and trb that of the B picture from
    // the earlier one. With b_count = 2 a P picture sets trd = 3 and the counter to 1, so the next
    // two B pictures get trb = 1 and 2.
    if (c == 0 || c == 1) {
        d->b_counter = 0;
        if (b == 0 || c == 0) {
            d->trb = 0;
            d->trd = 1;
        } else if (b == 1) {
            d->trb = 0;
            d->trd = 2;
            d->b_counter = 1;
        } else if (b == 2) {
            d->trb = 0;
            d->trd = 3;
            d->b_counter = 1;
        }
    } else {
        // Any other b_count leaves the previous distances in place. trd is never 0, which the
        // division in picture_init needs.
        if (b == 1) {
            d->trb = d->b_counter++;
            d->trd = 2;
        } else if (b == 2) {
            d->trb = d->b_counter++;
            d->trd = 3;
        }
    }
    pic->trb = d->trb;
    pic->trd = d->trd;
    pic->stream_flags = int32_t(flags);
    pic->init_qp = init_qp;
    pic->first_size = int32_t(first);
    pic->total_size = int32_t(total);
    d->type = c == 0 ? H26L_I : (c == 1 ? H26L_P : H26L_B);
    pic->pic_type = d->type;
    pic->field_coding = d->field_coding;
    d->qp = init_qp;
    d->frame_flags = int32_t(flags);
    // Coded data starts right after the header: 20 bytes are 160 bits.
    pic->start_bit = 160;
    pic->start_kind = 2;

    // The length check above guarantees that frame and padding fit into the buffer.
    std::memcpy(d->buffer, pic->data, size_t(pic->length));
    std::memset(d->buffer + pic->length, 0, kPadding);
    if (fix_first)
        for (int i = 0; i < 4; ++i) d->buffer[4 + i] = uint8_t(first >> (8 * i));
    d->br.start = d->buffer;
    // end marks the end of the real data; limit includes the zero padding and is the bound bit_at
    // checks.
    d->br.end = d->buffer + pic->length;
    d->br.limit = d->buffer + pic->length + kPadding;
    d->br.size_in_bits = int64_t(pic->length) * 8;
    d->br.pos = 160;
    d->br.error = 0;
    d->first_size = first;
    d->second_size = total - first;
    d->second_field = 0;
    // Remembered so that a failure in either field can return the store to its state before this
    // frame.
    d->used_before = d->store->used;
    return 0;
}

bool same_parity(const H26L_Picture* p, int want_first) { return p->first_field == want_first; }

void picture_init(H26L_Decoder* d)
{
    d->mb_nr = d->mb_done = d->slice_nr = d->mb_x = d->mb_y = 0;
    if (d->constrained_intra) std::memset(d->intra_block, 1, size_t(d->mb_count) * 4);
    // No slice has number -1, so records from the previous picture cannot pass for available
    // neighbours before they are decoded again.
    for (int i = 0; i < d->mb_count; ++i) d->mb_data[i].slice_nr = -1;
    const size_t mvbytes = sizeof(H26L_Mv) * size_t(d->blk_count);
    if (d->type == H26L_B) {
        // Factors for the direct vectors: trb = 1 and trd = 3 give 1/3 forward and -2/3 backward.
        // mv_a and mv_b are left alone here because derive_direct scales them.
        d->direct_s1 = float(d->trb) / float(d->trd);
        d->direct_s2 = float(d->trb - d->trd) / float(d->trd);
        std::memset(d->b_fw_mv, 0, mvbytes);
        std::memset(d->b_bw_mv, 0, mvbytes);
        std::memset(d->dir_fw, 0, mvbytes);
        std::memset(d->dir_bw, 0, mvbytes);
    } else if (d->type == H26L_P) {
        std::memset(d->ref_idx, 0, size_t(d->blk_count));
        // In field coding each field has its own vector array, so clearing one for a second field
        // keeps the first field's vectors.
        std::memset(d->cur_second ? d->mv_b : d->mv_a, 0, mvbytes);
    }
}

// Decodes one picture (a frame or one field) into a store buffer.
int decode_one_picture(H26L_Decoder* d, int coding_type)
{
    H26L_FrameStore* fs = d->store;
    // Has to precede picture_init, which picks the vector array by it.
    d->cur_second = d->second_field;
    picture_init(d);

    // Reference lists from the store before the new picture enters it.
    const int n = fs->used;
    d->ref_count = 0;
    // refs takes at most 6 entries, matching the largest store of 5 + 1 buffers. Plane pointers
    // are copied, so the later rotation of the list does not disturb them.
    auto add = [d](H26L_Picture* p) {
        if (d->ref_count < 6) {
            d->refs[d->ref_count].y = p->y;
            d->refs[d->ref_count].c[0] = p->u;
            d->refs[d->ref_count].c[1] = p->v;
            ++d->ref_count;
        }
    };
    if (d->field_coding && d->type == H26L_B) {
        // B fields use references of their own parity: a first field those marked first_field, a
        // second field the others.
        for (int i = 0; i < n; ++i)
            if (same_parity(fs->list[i], d->cur_second ? 0 : 1)) add(fs->list[i]);
    } else if (d->field_coding && coding_type != 0) {
        // Odd positions hold the field's own parity. Before a first field, list[0] is the previous
        // second field and list[1] the previous first; before a second field both have moved along
        // by one. The second field of an intra frame keeps coding_type 0 and takes the branch
        // below, so it can use its own first field.
        for (int i = 1; i < n; i += 2) add(fs->list[i]);
    } else {
        for (int i = 0; i < n; ++i) add(fs->list[i]);
    }
    // A B picture needs entry 0 for backward and entry 1 for forward prediction.
    const int needed = d->type == H26L_B ? 2 : (d->type == H26L_P ? 1 : 0);
    if (d->ref_count < needed) {
        h26l_message("ERROR: reference picture missing\n");
        return -1;
    }
    // The oldest buffer is the target. A second B field takes the one before it, because B
    // pictures do not rotate the list and the first field must survive until both are shown.
    H26L_Picture* target = d->type == H26L_B ? fs->list[fs->size - 1 - (d->cur_second ? 1 : 0)]
                                             : fs->list[fs->size - 1];
    // Decoding into a buffer that also serves as reference would overwrite samples still needed
    // for prediction.
    for (int i = 0; i < needed; ++i)
        if (d->refs[i].y == target->y) {
            h26l_message("ERROR: reference picture store too small\n");
            return -1;
        }
    if (d->type == H26L_B && d->cur_second && fs->size < 2) {
        h26l_message("ERROR: reference picture store too small\n");
        return -1;
    }

    // B pictures stay outside the rotation, so they never become references and their buffers are
    // free for the next picture.
    if (d->type != H26L_B) store_take(fs);
    d->cur = target;

    // Undoes the rotation so that a broken picture is not used as a reference. A failing second
    // field also removes its first field, hence the second call.
    auto fail = [d, fs]() {
        h26l_message("need to trigger H26L_error concealment or something here\n");
        if (d->type != H26L_B) {
            store_give_back(fs);
            if (d->cur_second) store_give_back(fs);
            fs->used = d->used_before;
        }
        return -1;
    };

    d->skip_run = -1;
    for (;;) {
        h26l_start_macroblock(d);
        const int r = h26l_read_macroblock(d);
        // 0 is a skipped macroblock, copied from the reference, and 1 a coded one; any other
        // result ends the picture.
        if (r != 0 && r != 1) return fail();
        // The test works on whole bytes and allows the byte just behind the data: with 100 bytes,
        // bit positions up to 807 pass and 808 fails.
        if (d->br.error || (d->br.pos >> 3) > (d->br.size_in_bits >> 3)) {
            h26l_message("ERROR: macroblock %d reads past the end of the data\n", d->mb_nr);
            return fail();
        }
        if (r == 0)
            h26l_copy_skipped_macroblock(d);
        else if (h26l_decode_one_macroblock(d) < 0)
            return fail();
        h26l_finish_macroblock(d);
        if (++d->mb_x == d->mb_cols) {
            d->mb_x = 0;
            ++d->mb_y;
        }
        ++d->mb_nr;
        // The toggle is what makes H26L_Decode run a second pass: it becomes 1 after the first
        // field and returns to 0 after the second.
        if (++d->mb_done == d->mb_count) {
            if (d->field_coding) d->second_field = !d->second_field;
            break;
        }
        const int more = h26l_more_data(&d->br);
        if (more == -5) return fail();
        // Running out of data before the last macroblock is accepted only outside intra pictures
        // and while skip_run is above 0, as the remaining macroblocks may then need no further
        // bits.
        if (more == 0 && (d->type == H26L_I || d->skip_run <= 0)) {
            h26l_message("ERROR: picture data ends before macroblock %d\n", d->mb_nr);
            return fail();
        }
    }
    // Filtering waits for the whole picture because intra prediction reads the unfiltered samples
    // of neighbouring macroblocks.
    h26l_deblock_picture(d);
    return 0;
}

// Turns decoding order into display order. A B picture goes out at once; a new reference picture
// releases the one before it. The output gets pointers into the store, not copies, so they hold
// only until those buffers are reused.
void hand_back(H26L_Decoder* d, H26L_OutputFrame* out, int was_b)
{
    H26L_FrameStore* fs = d->store;
    auto set = [](uint8_t** y, uint8_t** v, uint8_t** u, const H26L_Picture* p) {
        *y = p->y;
        *v = p->v;
        *u = p->u;
    };
    if (!d->field_coding) {
        if (was_b) {
            set(&out->y, &out->v, &out->u, fs->list[fs->size - 1]);
            out->ready = 1;
        } else if (d->held && fs->size > 1) {
            set(&out->y, &out->v, &out->u, fs->list[1]);
            out->ready = 1;
            d->held = 0;
        }
        return;
    }
    if (was_b) {
        if (!d->cur_second) {
            set(&out->top_y, &out->top_v, &out->top_u, fs->list[fs->size - 1]);
            // Half a frame is not shown; the second field completes the pair and sets ready.
            out->ready = 0;
        } else {
            set(&out->bot_y, &out->bot_v, &out->bot_u, fs->list[fs->size - 2]);
            out->ready = 1;
        }
    } else if (!d->cur_second && d->held && fs->size > 2) {
        set(&out->top_y, &out->top_v, &out->top_u, fs->list[2]);
        set(&out->bot_y, &out->bot_v, &out->bot_u, fs->list[1]);
        out->ready = 1;
        d->held = 0;
    }
}

}  // namespace

int h26l_message(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vprintf(fmt, ap);
    va_end(ap);
    return n;
}

// ---------------------------------------------------------------------------------
// Bit reader

namespace {

// Bits are numbered from the top of each byte: position 10 is byte 1, shifted right by 5. Past
// limit the result is 0, so no memory behind the padding is read.
inline int bit_at(const H26L_BitReader* br, int64_t pos)
{
    const uint8_t* p = br->start + (pos >> 3);
    if (p >= br->limit) return 0;
    return (*p >> (7 - (pos & 7))) & 1;
}

}  // namespace

// Looks ahead without moving the reader. Returns 1 if another complete code fits, 0 if the data
// has ended and -5 if the position is already past it.
int h26l_more_data(const H26L_BitReader* br)
{
    const int64_t size_bytes = br->size_in_bits >> 3;
    int64_t p = br->pos;
    if ((p >> 3) > size_bytes) {
        h26l_message("ERROR: byteoffset (%ld) > s->size_in_bits >> 3 (%d)\n", long(p >> 3), int(size_bytes));
        return -5;
    }
    // A code is k - 1 zeros, a one, then k - 1 more bits: 00101 gives k = 3 and needs two bits
    // after the one. Nothing but zeros up to the end means no further code.
    int k = 1;
    while (!bit_at(br, p)) {
        ++p;
        ++k;
        if ((p >> 3) > size_bytes) return 0;
    }
    // A code whose trailing bits would be cut off counts as the end of the data.
    for (int i = 0; i < k - 1; ++i)
        if ((++p >> 3) > size_bytes) return 0;
    return 1;
}

// ---------------------------------------------------------------------------------
// Entry points

extern "C" void* H26L_Open(H26L_OpenParam* param)
{
    h26l_message("%s, %s, %s.\n\n", __DATE__, __TIME__, kVersion);
    if (!param || !param->pic || !param->pic->data) {
        h26l_message("H26L_Open: no first frame\n");
        return nullptr;
    }
    // All memory comes from the caller's block and nothing is freed here, so after a failure the
    // part already carved stays used.
    H26L_MemBlock* mem = param->mem;
    H26L_Decoder* d = carve_array<H26L_Decoder>(mem, 1);
    if (!d) {
        h26l_message("main: img could not allocate memory\n");
        return nullptr;
    }
    d->buffer = carve_array<uint8_t>(mem, kBufferSize);
    if (!d->buffer) {
        h26l_message("img->buffer could not allocate memory\n");
        return nullptr;
    }
    d->constrained_intra = param->constrained_intra;
    d->file_mode = param->file_mode;
    d->syntax_option = param->syntax_option;
    if (param->file_mode != 0) {
        h26l_message("Output File Mode %d not supported", param->file_mode);
        return nullptr;
    }
    // The slice, data-partition and bitstream records of the stream layer; this
    // decoder keeps their state in the context, so they are only reserved.
    if (!carve(mem, 64)) {
        h26l_message("Memory allocation for Slice datastruct in NAL-mode %d failed", param->file_mode);
        return nullptr;
    }
    if (param->partition_mode == 1) {
        h26l_message("Data Partitioning Mode 3 in 26L-Format not supported\n");
        return nullptr;
    }
    if (param->partition_mode != 0) {
        h26l_message("Data Partitioning Mode not supported\n");
        return nullptr;
    }
    if (!carve(mem, 64)) {
        h26l_message("Memory allocation for Data Partition datastruct in NAL-mode %d failed", param->file_mode);
        return nullptr;
    }
    if (!carve(mem, 64)) {
        h26l_message("Memory allocation for Bitstream datastruct in NAL-mode %d failed", param->file_mode);
        return nullptr;
    }
    // One more buffer than this is allocated below, giving at most 6, the number of reference
    // entries decode_one_picture fills.
    if (param->num_ref_frames < 0 || param->num_ref_frames > 5) {
        h26l_message("ERROR: num_ref_frames (%d) outside 0..5\n", param->num_ref_frames);
        return nullptr;
    }
    d->anchor_count = 0;
    d->held = 0;
    d->b_count_total = 0;
    d->b_counter = 0;
    d->trb = 0;
    d->trd = 1;

    H26L_PictureInfo* pic = param->pic;
    // Must come before the flags are read from bytes 8 to 11.
    if (pic->length < 20) {
        h26l_message("ERROR: frame length (%d) outside 20..%d\n", pic->length, kBufferSize - kPadding);
        return nullptr;
    }
    const uint32_t flags = read_le32(pic->data + 8);
    pic->stream_flags = int32_t(flags);
    d->stream_flags = int32_t(flags);
    // The first frame's flags fix field coding, transform size and vector precision for the whole
    // life of the decoder; setup_frame does not set them again.
    d->field_coding = (flags & 0x20) ? 1 : 0;
    d->mode8x8 = (flags & 0x08) ? 1 : 0;
    d->quarter_pel = (flags & 0x02) ? 1 : 0;
    const int w = pic->width, h = pic->height;
    // Field coding splits the picture into two fields of h / 2 rows, so an odd height is refused.
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || (d->field_coding && h % 2)) {
        h26l_message("ERROR: picture size %dx%d not supported\n", w, h);
        return nullptr;
    }
    // A size that is not a multiple of 16 is coded in whole macroblocks; the caller
    // shows the top-left `width` x `height` samples.
    d->width = (w + 15) & ~15;
    // In field coding every buffer holds a single field: a height of 1080 gives 540 rows, rounded
    // up to 544.
    d->height = ((d->field_coding ? h / 2 : h) + 15) & ~15;
    d->cwidth = d->width / 2;
    d->cheight = d->height / 2;
    d->y_stride = d->width + 32;
    d->c_stride = (d->width + 32) / 2;
    d->mb_cols = d->width / 16;
    d->mb_rows = d->height / 16;
    d->mb_count = d->mb_cols * d->mb_rows;
    d->blk_cols = d->width / 4;
    d->blk_count = d->blk_cols * (d->height / 4);

    // The extra buffer is the one being decoded into while the references stay intact. The sizes
    // above must be set before both allocation calls.
    if (init_frame_buffers(d, mem, param->num_ref_frames + 1) < 0) {
        h26l_message("Memory allocation frame buffers failed");
        return nullptr;
    }
    if (init_global_buffers(d, mem) < 0) {
        h26l_message("Memory allocation global buffers failed");
        return nullptr;
    }
    return d;
}

// Returns 2 when the frame was decoded and a negative value on failure. Success does not imply a
// picture to show; output->ready tells that.
extern "C" int H26L_Decode(void* handle, H26L_InputData* input, H26L_OutputFrame* output)
{
    if (!handle || !input || !output) {
        h26l_message("%s:%d: NULL pointer\n", "src\\h26ldec", 636);
        return -2;
    }
    H26L_Decoder* d = static_cast<H26L_Decoder*>(handle);
    output->ready = 0;
    output->interlaced = 0;
    output->y_stride = d->y_stride;
    output->c_stride = d->c_stride;
    const int r = setup_frame(d, &input->pic);
    if (r < 0) return r;
    const int coding_type = input->pic.coding_type;
    // hand_back may clear d->held during the first field, so the old value is kept in case the
    // second field fails.
    const int32_t held = d->held;
    for (;;) {
        if (decode_one_picture(d, coding_type) < 0) {
            output->ready = 0;  // a first field handed back before is not shown either
            d->held = held;     // ... and still waits
            return -1;
        }
        const int was_b = d->type == H26L_B;
        hand_back(d, output, was_b);
        // The second field of an intra frame is decoded as P. was_b is taken beforehand and
        // coding_type stays 0, which gives that field the full reference list.
        if (d->type == H26L_I) d->type = H26L_P;
        if (was_b)
            ++d->b_count_total;
        else
            ++d->anchor_count;
        // Done inside the loop because the second field may already predict from the first.
        if (!was_b) finish_reference(d);
        // A whole reference picture waits for the next one (or a flush) to be handed back.
        if (!was_b && (!d->field_coding || d->cur_second)) d->held = 1;
        if (d->field_coding && d->second_field) {
            // The second field begins behind the 20-byte header and the first field's bytes, and
            // the reader then counts from its own bit 0.
            d->br.start = d->buffer + 20 + d->first_size;
            d->br.pos = 0;
            d->br.size_in_bits = int64_t(d->second_size) * 8;
            d->br.error = 0;
            continue;
        }
        break;
    }
    output->interlaced = d->field_coding;
    return 2;
}

// For the end of the stream, when no later reference picture will release the waiting one. Returns
// 2 with a picture and 0 without one; a second call in a row gives 0.
extern "C" int H26L_Flush(void* handle, H26L_OutputFrame* output)
{
    if (!handle || !output) {
        h26l_message("%s:%d: NULL pointer\n", "src\\h26ldec", 636);
        return -2;
    }
    H26L_Decoder* d = static_cast<H26L_Decoder*>(handle);
    H26L_FrameStore* fs = d->store;
    output->ready = 0;
    output->interlaced = d->field_coding;
    output->y_stride = d->y_stride;
    output->c_stride = d->c_stride;
    if (!d->held) return 0;
    d->held = 0;
    if (!d->field_coding) {
        // Nothing was decoded after the waiting picture that could have moved it, so it is still
        // the newest entry.
        output->y = fs->list[0]->y;
        output->v = fs->list[0]->v;
        output->u = fs->list[0]->u;
    } else {
        if (fs->size < 2) return 0;
        // The first field was stored before the second and has moved to position 1.
        output->top_y = fs->list[1]->y;
        output->top_v = fs->list[1]->v;
        output->top_u = fs->list[1]->u;
        output->bot_y = fs->list[0]->y;
        output->bot_v = fs->list[0]->v;
        output->bot_u = fs->list[0]->u;
    }
    output->ready = 1;
    return 2;
}

extern "C" int H26L_PrintBuildTime(void* handle)
{
    (void)handle;
    return h26l_message("\nBuild time: %s / %s\n\n", __DATE__, __TIME__);
}
