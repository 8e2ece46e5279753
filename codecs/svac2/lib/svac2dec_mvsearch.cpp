// The portable motion-vector candidate scan and the choice of its form.
#include "svac2dec_mvsearch.h"

#include "svac2dec_dsp.h"

const mode_info svac2dec_mv_scan_empty{};

namespace {

struct List {
    const svac2dec_mv_scan* s;
    svac2dec_mv* out;
    int room = 2;  // entries wanted
    int n = 0;

    // Clamps v and takes it while the list has room and v differs from its first entry.
    void add(svac2dec_mv v) {
        if (n == room) return;
        v.row = v.row < s->lo_row ? s->lo_row : v.row > s->hi_row ? s->hi_row : v.row;
        v.col = v.col < s->lo_col ? s->lo_col : v.col > s->hi_col ? s->hi_col : v.col;
        if (n == 0 || v != out[0]) out[n++] = v;
    }
    // The vector of reference R if the record has it (its first reference first).
    void same(const mode_info* m, int R) {
        if (m->ref_frame[0] == R)
            add(m->mv[0]);
        else if (m->ref_frame[1] == R)
            add(m->mv[1]);
    }
    svac2dec_mv sign_corrected(svac2dec_mv v, int r, int R) const {
        if (s->sign_bias[r] != s->sign_bias[R]) {
            v.row = static_cast<int16_t>(-v.row);
            v.col = static_cast<int16_t>(-v.col);
        }
        return v;
    }
};

}  // namespace

namespace {

int scan(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2], int room) {
    List l{s, out, room};
    for (const mode_info* m : s->m) l.same(m, R);
    l.same(s->prev, R);
    for (const mode_info* m : s->m) {
        const int r0 = m->ref_frame[0], r1 = m->ref_frame[1];
        if (r0 > 0 && r0 != R) l.add(l.sign_corrected(m->mv[0], r0, R));
        if (r1 > 0 && r1 != R) l.add(l.sign_corrected(m->mv[1], r1, R));
    }
    const mode_info* p = s->prev;
    const int r0 = p->ref_frame[0], r1 = p->ref_frame[1];
    if (r0 > 0 && r0 != R) l.add(l.sign_corrected(p->mv[0], r0, R));
    // The previous picture's second vector only where it differs from its first.
    if (r1 > 0 && r1 != R && p->mv[1] != p->mv[0]) l.add(l.sign_corrected(p->mv[1], r1, R));
    return l.n;
}

}  // namespace

int svac2dec_mv_scan_c(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]) { return scan(s, R, out, 2); }

int svac2dec_mv_scan_first_c(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]) { return scan(s, R, out, 1); }

svac2dec_mv_scan_fn svac2dec_mv_scan_run = svac2dec_mv_scan_c;
svac2dec_mv_scan_fn svac2dec_mv_scan_first_run = svac2dec_mv_scan_first_c;

void svac2dec_mv_scan_init(unsigned cpu_flags) {
    svac2dec_mv_scan_run = svac2dec_mv_scan_c;
    svac2dec_mv_scan_first_run = svac2dec_mv_scan_first_c;
#if defined(__x86_64__)
    if (cpu_flags & SVAC2DEC_CPU_SSE42) {
        svac2dec_mv_scan_run = svac2dec_mv_scan_sse4;
        svac2dec_mv_scan_first_run = svac2dec_mv_scan_first_sse4;
    }
#else
    (void)cpu_flags;
#endif
}
