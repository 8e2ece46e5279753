// Arithmetic decoding of sequential and progressive pictures.
#include "jpegdec_context.h"

#include <algorithm>

namespace jpegdec {

// Probability states of the arithmetic decoder: Qe, next state after the more and the
// less probable symbol, exchange flag. State 113 is the fixed bin's.
struct QeEntry {
    uint16_t qe;
    // A statistics byte keeps the state number in its low seven bits and the more probable symbol
    // in its top bit. That is why `sw` is shifted to bit 7 when applied: it then flips the symbol.
    uint8_t nmps, nlps, sw;
};
// Both successors of state 113 are 113 and its exchange flag is 0, so a bin that holds 113 never
// adapts.
const QeEntry kQe[114] = {
    {0x5A1D, 1, 1, 1},    {0x2586, 2, 14, 0},   {0x1114, 3, 16, 0},   {0x080B, 4, 18, 0},
    {0x03D8, 5, 20, 0},   {0x01DA, 6, 23, 0},   {0x00E5, 7, 25, 0},   {0x006F, 8, 28, 0},
    {0x0036, 9, 30, 0},   {0x001A, 10, 33, 0},  {0x000D, 11, 35, 0},  {0x0006, 12, 9, 0},
    {0x0003, 13, 10, 0},  {0x0001, 13, 12, 0},  {0x5A7F, 15, 15, 1},  {0x3F25, 16, 36, 0},
    {0x2CF2, 17, 38, 0},  {0x207C, 18, 39, 0},  {0x17B9, 19, 40, 0},  {0x1182, 20, 42, 0},
    {0x0CEF, 21, 43, 0},  {0x09A1, 22, 45, 0},  {0x072F, 23, 46, 0},  {0x055C, 24, 48, 0},
    {0x0406, 25, 49, 0},  {0x0303, 26, 51, 0},  {0x0240, 27, 52, 0},  {0x01B1, 28, 54, 0},
    {0x0144, 29, 56, 0},  {0x00F5, 30, 57, 0},  {0x00B7, 31, 59, 0},  {0x008A, 32, 60, 0},
    {0x0068, 33, 62, 0},  {0x004E, 34, 63, 0},  {0x003B, 35, 32, 0},  {0x002C, 9, 33, 0},
    {0x5AE1, 37, 37, 1},  {0x484C, 38, 64, 0},  {0x3A0D, 39, 65, 0},  {0x2EF1, 40, 67, 0},
    {0x261F, 41, 68, 0},  {0x1F33, 42, 69, 0},  {0x19A8, 43, 70, 0},  {0x1518, 44, 72, 0},
    {0x1177, 45, 73, 0},  {0x0E74, 46, 74, 0},  {0x0BFB, 47, 75, 0},  {0x09F8, 48, 77, 0},
    {0x0861, 49, 78, 0},  {0x0706, 50, 79, 0},  {0x05CD, 51, 48, 0},  {0x04DE, 52, 50, 0},
    {0x040F, 53, 50, 0},  {0x0363, 54, 51, 0},  {0x02D4, 55, 52, 0},  {0x025C, 56, 53, 0},
    {0x01F8, 57, 54, 0},  {0x01A4, 58, 55, 0},  {0x0160, 59, 56, 0},  {0x0125, 60, 57, 0},
    {0x00F6, 61, 58, 0},  {0x00CB, 62, 59, 0},  {0x00AB, 63, 61, 0},  {0x008F, 32, 61, 0},
    {0x5B12, 65, 65, 1},  {0x4D04, 66, 80, 0},  {0x412C, 67, 81, 0},  {0x37D8, 68, 82, 0},
    {0x2FE8, 69, 83, 0},  {0x293C, 70, 84, 0},  {0x2379, 71, 86, 0},  {0x1EDF, 72, 87, 0},
    {0x1AA9, 73, 87, 0},  {0x174E, 74, 72, 0},  {0x1424, 75, 72, 0},  {0x119C, 76, 74, 0},
    {0x0F6B, 77, 74, 0},  {0x0D51, 78, 75, 0},  {0x0BB6, 79, 77, 0},  {0x0A40, 48, 77, 0},
    {0x5832, 81, 80, 1},  {0x4D1C, 82, 88, 0},  {0x438E, 83, 89, 0},  {0x3BDD, 84, 90, 0},
    {0x34EE, 85, 91, 0},  {0x2EAE, 86, 92, 0},  {0x299A, 87, 93, 0},  {0x2516, 71, 86, 0},
    {0x5570, 89, 88, 1},  {0x4CA9, 90, 95, 0},  {0x44D9, 91, 96, 0},  {0x3E22, 92, 97, 0},
    {0x3824, 93, 99, 0},  {0x32B4, 94, 99, 0},  {0x2E17, 86, 93, 0},  {0x56A8, 96, 95, 1},
    {0x4F46, 97, 101, 0}, {0x47E5, 98, 102, 0}, {0x41CF, 99, 103, 0}, {0x3C3D, 100, 104, 0},
    {0x375E, 93, 99, 0},  {0x5231, 102, 105, 0}, {0x4C0F, 103, 106, 0}, {0x4639, 104, 107, 0},
    {0x415E, 99, 103, 0}, {0x5627, 106, 105, 1}, {0x50E7, 107, 108, 0}, {0x4B85, 103, 109, 0},
    {0x5597, 109, 110, 0}, {0x504F, 107, 111, 0}, {0x5A10, 111, 110, 1}, {0x5522, 109, 112, 0},
    {0x59EB, 111, 112, 1}, {0x5A1D, 113, 113, 0}};

inline int arith_fetch(Ctx* ctx)
{
    // Once a marker is met the reader stays behind it and every further fetch yields zero, so
    // decoding can run on to the end of the MCU without eating the next segment.
    if (ctx->pendingMarker) return 0;
    BitReader& r = ctx->br;
    int b = int(get_bits(r, 8));
    if (b != 0xFF) return b;
    int n;
    do {
        n = int(get_bits(r, 8));
    } while (n == 0xFF && (r.index >> 3) < r.len);
    // FF 00 is a stuffed data byte and yields FF. Repeated FF bytes before a marker code are fill
    // and are skipped.
    if (n == 0) return 0xFF;
    ctx->pendingMarker = n;
    return 0;
}
int arith_decode_bin(Ctx* ctx, uint8_t* bin)
{
    // Renormalisation doubles the interval until it reaches 0x8000, fetching a byte whenever `ct`
    // runs out. From the cleared state (a = 0, ct = -16) the first pass leaves ct at -8; the
    // second brings it to 0 and sets a to 0x8000, which the shift makes 0x10000. Two bytes are
    // then loaded and decoding can begin.
    while (ctx->a < 0x8000) {
        if (--ctx->ct < 0) {
            int byte = arith_fetch(ctx);
            ctx->c = (ctx->c << 8) | uint32_t(byte);
            if ((ctx->ct += 8) < 0) {
                if (++ctx->ct == 0) ctx->a = 0x8000;
            }
        }
        ctx->a <<= 1;
    }
    int sv = *bin;
    const QeEntry& q = kQe[sv & 0x7F];
    uint32_t qe = q.qe;
    ctx->a -= qe;
    // `c` still holds `ct` unused bits below the interval, so the bound is scaled up by the same
    // amount before comparing.
    uint32_t t = ctx->a << ctx->ct;
    if (ctx->c >= t) {
        ctx->c -= t;
        // The upper part, of size Qe, was hit. If the lower part is smaller than Qe the two
        // symbols swap roles, so this branch yields the more probable one.
        if (ctx->a < qe) {
            ctx->a = qe;
            *bin = uint8_t((sv & 0x80) | q.nmps);
            return sv >> 7;
        }
        // The exclusive-or sets the next state and flips the symbol in one step: byte 0x00 has
        // nlps 1 and sw 1, so it becomes 0x81, state 1 with symbol 1.
        ctx->a = qe;
        *bin = uint8_t((sv & 0x80) ^ (q.nlps | (q.sw << 7)));
        return (sv >> 7) ^ 1;
    }
    // The state moves only when the interval needs renormalising. A fresh 0x10000 less 0x5A1D
    // leaves 0xA5E3, so the bin is returned unchanged.
    if (ctx->a < 0x8000) {
        if (ctx->a < qe) {
            *bin = uint8_t((sv & 0x80) ^ (q.nlps | (q.sw << 7)));
            return (sv >> 7) ^ 1;
        }
        *bin = uint8_t((sv & 0x80) | q.nmps);
    }
    return sv >> 7;
}

void arith_clear_scan_state(Ctx* ctx)
{
    for (int i = 0; i < ctx->ns; ++i) {
        // A progressive scan clears just the statistics it will use: DC ones in a first DC pass,
        // AC ones when the band starts above 0. Prediction and context restart with the DC
        // statistics.
        if (!ctx->progressive || (ctx->ss == 0 && ctx->ah == 0)) {
            std::memset(ctx->dcStats[ctx->scanDc[i]], 0, 64);
            ctx->dcPred[i] = 0;
            ctx->dcContext[i] = 0;
        }
        if ((!ctx->progressive && ctx->se != 0) || (ctx->progressive && ctx->ss != 0))
            std::memset(ctx->acStats[ctx->scanAc[i]], 0, 256);
    }
    ctx->c = 0;
    ctx->a = 0;
    // -16 asks the next decoded bin to load two bytes. It also lifts the -1 that marks a failed
    // segment.
    ctx->ct = -16;
    ctx->restartsToGo = ctx->restartInterval;
}

void arith_start_pass(Ctx* ctx) { arith_clear_scan_state(ctx); }

// Restart: the data resume behind the restart marker, wherever the decoder stopped
// reading before it.
void arith_restart(Ctx* ctx)
{
    BitReader& r = ctx->br;
    // A restart marker already met is consumed, and reading goes on right behind it. Another
    // pending marker is kept, so the rest of the scan decodes from zero bytes.
    if (ctx->pendingMarker >= 0xD0 && ctx->pendingMarker <= 0xD7) {
        ctx->pendingMarker = 0;
    } else if (!ctx->pendingMarker) {
        // The decoder can stop short of the marker, so look ahead for it, passing over stuffed FF
        // 00 and fill. If none is found the reader is put at the end, where bits read as zero.
        size_t i = r.index >> 3;
        while (i + 1 < r.len) {
            if (r.data[i] == 0xFF && r.data[i + 1] != 0 && r.data[i + 1] != 0xFF) {
                if (r.data[i + 1] >= 0xD0 && r.data[i + 1] <= 0xD7) {
                    i += 2;
                } else {
                    ctx->pendingMarker = r.data[i + 1];
                    i += 2;
                }
                break;
            }
            ++i;
        }
        if (i + 1 >= r.len && !ctx->pendingMarker) i = std::max(i, r.len);
        r.index = i * 8;
    }
    arith_clear_scan_state(ctx);
}
void arith_restart_rule(Ctx* ctx)
{
    if (ctx->restartInterval) {
        // The check comes before the decrement, and the restart reloads the counter: with an
        // interval of 4, MCUs one to four count down to 0 and the fifth restarts first. An
        // interval of 0 turns this off.
        if (ctx->restartsToGo == 0) arith_restart(ctx);
        --ctx->restartsToGo;
    }
}

// DC difference; false on magnitude overflow (CT set to -1).
bool arith_dc_diff(Ctx* ctx, int pos, int tbl, int& diff)
{
    uint8_t* D = ctx->dcStats[tbl];
    // The context is 0, 4, 8, 12 or 16 and picks a group of bins for zero, sign and first
    // magnitude decision. The last group ends at bin 19, hence the magnitude categories from 20.
    int x = ctx->dcContext[pos];
    if (arith_decode_bin(ctx, D + x) == 0) {
        ctx->dcContext[pos] = 0;
        diff = 0;
        return true;
    }
    int sign = arith_decode_bin(ctx, D + x + 1);
    int S = x + 2 + sign;
    int m = arith_decode_bin(ctx, D + S);
    if (m) {
        S = 20;
        while (arith_decode_bin(ctx, D + S)) {
            if ((m <<= 1) == 0x8000) {
                ctx->ct = -1;
                return false;
            }
            ++S;
        }
    }
    // The size of this difference chooses the context of the component's next one. With L = 0 and
    // U = 1, m = 4 and a negative sign give 12 + 4 = 16.
    const int L = ctx->condL[tbl], U = ctx->condU[tbl];
    if (m < ((1 << L) >> 1)) ctx->dcContext[pos] = 0;
    else if (m > ((1 << U) >> 1)) ctx->dcContext[pos] = 12 + 4 * sign;
    else ctx->dcContext[pos] = 4 + 4 * sign;
    // `m` is the top bit of the magnitude less one, and the lower bits follow, all from one bin.
    // For -6, m = 4, the bits 0 and 1 make v = 5, then 6, and the sign negates it.
    int v = m;
    S += 14;
    while (m >>= 1)
        if (arith_decode_bin(ctx, D + S)) v |= m;
    v += 1;
    diff = sign ? -v : v;
    return true;
}

// AC coefficients from k = first to Se; each value is handed to `put`(k, value).
template <class Put>
bool arith_ac(Ctx* ctx, int tbl, int first, Put put)
{
    uint8_t* A = ctx->acStats[tbl];
    const int Se = ctx->se;
    const int K = ctx->condK[tbl];
    for (int k = first; k <= Se; ++k) {
        // Each index has three bins: end of block, zero or not, and magnitude. End of block is not
        // asked again inside a zero run, because a run must lead to a nonzero value; running past
        // Se is therefore an error.
        int S = 3 * (k - 1);
        if (arith_decode_bin(ctx, A + S)) break;
        while (arith_decode_bin(ctx, A + S + 1) == 0) {
            S += 3;
            if (++k > Se) {
                ctx->ct = -1;
                return false;
            }
        }
        int sign = arith_decode_bin(ctx, &ctx->fixedBin);
        S += 2;
        int m = arith_decode_bin(ctx, A + S);
        if (m && arith_decode_bin(ctx, A + S)) {
            m <<= 1;
            // Index 63 uses bins up to 188, so the larger categories start at 189 for low indices
            // and at 217 above K. Each set takes 14 category bins and, 14 further on, its bins for
            // the lower bits.
            S = k <= K ? 189 : 217;
            while (arith_decode_bin(ctx, A + S)) {
                if ((m <<= 1) == 0x8000) {
                    ctx->ct = -1;
                    return false;
                }
                ++S;
            }
        }
        int v = m;
        S += 14;
        while (m >>= 1)
            if (arith_decode_bin(ctx, A + S)) v |= m;
        v += 1;
        put(k, sign ? -v : v);
    }
    return true;
}

void decode_mcu_arith(Ctx* ctx)
{
    // The restart comes before the error test, so that a segment given up with ct = -1 is skipped
    // until the next restart clears it.
    arith_restart_rule(ctx);
    if (ctx->ct == -1) return;
    const int nb = ctx->mcuBlocks;
    for (int b = 0; b < nb; ++b) {
        const int c = ctx->mcuComp[b];
        const int16_t* q = ctx->qt[ctx->compTq[c]];
        int16_t* blk = ctx->block[b];
        int diff;
        if (!arith_dc_diff(ctx, c, ctx->scanDc[c], diff)) return;
        // The predictor accumulates dequantised values: with q[0] = 16, differences 3 and -1 give
        // 48 and then 32.
        if (diff) ctx->dcPred[c] += diff * q[0];
        blk[0] = int16_t(ctx->dcPred[c]);
        if (ctx->se != 0) {
            // Coefficients are dequantised as they arrive, with the table in natural order. Zero
            // ones are not written, so the block must be clear on entry.
            bool ok = arith_ac(ctx, ctx->scanAc[c], 1, [&](int k, int v) {
                const int p = kNatural[k];
                blk[p] = int16_t(v * q[p]);
            });
            if (!ok) return;
        }
    }
}

int prog_ac_arith(Ctx* ctx, int16_t* blk)
{
    if (ctx->ct == -1) return 0;
    const int tbl = ctx->scanAc[0];
    if (ctx->ah == 0) {
        // Multiplying scales negative values too: -3 with al = 1 is stored as -6.
        arith_ac(ctx, tbl, ctx->ss, [&](int k, int v) { blk[kNatural[k]] = int16_t(v * (1 << ctx->al)); });
        return 0;
    }
    uint8_t* A = ctx->acStats[tbl];
    const int Se = ctx->se;
    const int p1 = 1 << ctx->al, m1 = -1 * (1 << ctx->al);
    // `kex` is the last index already nonzero from earlier passes. Up to it the block cannot have
    // ended, so the end-of-block bin is read only beyond it.
    int kex = Se;
    for (; kex > 0; --kex)
        if (blk[kNatural[kex]]) break;
    for (int k = ctx->ss; k <= Se; ++k) {
        int S = 3 * (k - 1);
        if (k > kex && arith_decode_bin(ctx, A + S)) break;
        for (;;) {
            int16_t& c = blk[kNatural[k]];
            if (c) {
                // A set correction bit moves a known coefficient away from zero by one unit of
                // this pass: with al = 1, 4 becomes 6 and -4 becomes -6.
                if (arith_decode_bin(ctx, A + S + 2)) c = int16_t(c < 0 ? c + m1 : c + p1);
                break;
            }
            // A coefficient that was zero can only become plus or minus one unit here, so its sign
            // is all that follows.
            if (arith_decode_bin(ctx, A + S + 1)) {
                c = int16_t(arith_decode_bin(ctx, &ctx->fixedBin) ? m1 : p1);
                break;
            }
            S += 3;
            if (++k > Se) {
                ctx->ct = -1;
                return 0;
            }
        }
    }
    return 0;
}

} // namespace jpegdec
