// The arithmetic decoding engine on an exactly sized buffer: the first byte picks the
// pattern of bin kinds, the rest is slice data. Decoding must end (the engine reports
// itself exhausted) without reading past the data. The register copy of the engine that
// the decoding loops use runs the same bins on a second record, in runs between
// flushes, and must agree with the record's functions bin for bin (runs of bins until a
// 1 against single bins) and in the state it hands back; both must agree with the
// test-side reference engine, which takes the bits one at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CabacReference.h"
#include "cabac.h"

namespace {

bool same_state(const SVAC_Aec& a, const SVAC_Aec& b)
{
    const SVAC_AecFields fa = svac_aec_fields(&a), fb = svac_aec_fields(&b);
    return fa.s1 == fb.s1 && fa.t1 == fb.t1 && fa.value_s == fb.value_s && fa.value_t == fb.value_t &&
           fa.read_pos == fb.read_pos && fa.bits_left == fb.bits_left && svac_aec_exhausted(&a) == svac_aec_exhausted(&b) &&
           std::memcmp(a.contexts, b.contexts, sizeof a.contexts) == 0;
}

bool same_as_reference(const SVAC_Aec& a, const CabacReference& ref)
{
    const SVAC_AecFields f = svac_aec_fields(&a);
    return f.s1 == ref.s1 && f.t1 == ref.t1 && f.value_s == ref.value_s && f.value_t == ref.value_t &&
           f.read_pos == ref.read_pos() && f.bits_left == ref.bits_left() &&
           std::memcmp(a.contexts, ref.contexts, sizeof a.contexts) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t pattern = data[0];
    const size_t len = size - 1;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len ? len : 1]);
    if (len)
        std::memcpy(buf.get(), data + 1, len);
    auto e = std::make_unique<SVAC_Aec>();
    auto g = std::make_unique<SVAC_Aec>();
    svac_aec_start(e.get(), buf.get(), len);
    svac_aec_start(g.get(), buf.get(), len);
    CabacReference ref(std::vector<uint8_t>(data + 1, data + size));
    if (!same_as_reference(*e, ref))
        __builtin_trap();
    // Every bin that does not end decoding fetches at most a few bits on average;
    // bound the work so a fault shows as a timeout-free failure.
    const size_t limit = 64 * (len + 4) + 4096;
    size_t i = 0;
    while (i < limit && !svac_aec_exhausted(e.get())) {
        // A run of bins on the register copy, as long as the pattern says (the
        // terminating bins go to the record, as in the decoder).
        const size_t run = 1 + (pattern + i) % 23;
        SVAC_AecRegs r(g.get());
        for (size_t n = 0; n < run && i < limit && !svac_aec_exhausted(e.get()); ++n, ++i) {
            const uint32_t k = (pattern >> (i % 8)) & 3u;
            const unsigned ctx = static_cast<unsigned>((i * 37 + pattern) % SVAC_AEC_CONTEXTS);
            const unsigned ctx2 = (ctx + 1) % SVAC_AEC_CONTEXTS;
            int want = 0, got = 0, slow = 0;
            switch (k) {
            case 0:
                if ((i + pattern) % 5 != 0) {
                    slow = ref.bin(&ref.contexts[ctx]);
                    want = svac_aec_decode_bin(e.get(), &e->contexts[ctx]);
                    got = r.bin(&g->contexts[ctx]);
                } else {
                    // A run of bins until a 1, as the coefficient loop reads it.
                    const int cap = 1 + int((pattern + i) % 40);
                    want = 1;
                    if (!svac_aec_decode_bin(e.get(), &e->contexts[ctx]))
                        while (!svac_aec_exhausted(e.get()) && want < cap) {
                            ++want;
                            if (svac_aec_decode_bin(e.get(), &e->contexts[ctx2]))
                                break;
                        }
                    got = r.unary(&g->contexts[ctx], &g->contexts[ctx2], cap);
                    slow = 1;
                    if (!ref.bin(&ref.contexts[ctx]))
                        while (!ref.exhausted && slow < cap) {
                            ++slow;
                            if (ref.bin(&ref.contexts[ctx2]))
                                break;
                        }
                }
                break;
            case 1:
                slow = ref.mixed(&ref.contexts[ctx], &ref.contexts[ctx2]);
                want = svac_aec_decode_bin_mixed(e.get(), &e->contexts[ctx], &e->contexts[ctx2]);
                got = r.mixed(&g->contexts[ctx], &g->contexts[ctx2]);
                break;
            case 2:
                slow = ref.fixed();
                want = svac_aec_decode_fixed(e.get());
                got = r.fixed();
                break;
            default:
                r.flush();
                slow = ref.terminate();
                want = svac_aec_decode_terminate(e.get());
                got = svac_aec_decode_terminate(g.get());
                r.load();
                break;
            }
            if (want != got || want != slow || r.exhausted() != svac_aec_exhausted(e.get()) ||
                svac_aec_exhausted(e.get()) != (ref.exhausted || len == 0))
                __builtin_trap();
            if (k == 3 && want)
                return 0;
        }
        r.flush();
        if (!same_state(*e, *g) || !same_as_reference(*e, ref))
            __builtin_trap();
    }
    return 0;
}
