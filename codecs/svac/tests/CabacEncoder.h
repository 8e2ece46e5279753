// Test-side arithmetic encoder: the exact inverse of the decoding engine. It keeps the
// coded value as an exact bit string (carries propagate into it) and mirrors the
// decoder's range register and context adaptation step for step.
#pragma once

#include <cstdint>
#include <vector>

#include "cabac.h"

class CabacEncoder {
public:
    CabacEncoder() { reset(); }

    void reset()
    {
        bits_.clear();
        s1_ = 0;
        t1_ = 255;
        q_ = 9;
        for (SVAC_BinContext& c : contexts) {
            c.mps = 0;
            c.cycno = 0;
            c.lg_pmps = 1023;
        }
    }

    void encode(SVAC_BinContext* c, int bin)
    {
        const int lps = bin != c->mps;
        code(c->lg_pmps >> 2, lps);
        update(c, lps);
    }

    void encode(int ctx, int bin) { encode(&contexts[ctx], bin); }

    void encode_mixed(SVAC_BinContext* a, SVAC_BinContext* b, int bin)
    {
        uint32_t p;
        int predicted;
        if (a->mps == b->mps) {
            p = (uint32_t(a->lg_pmps) + b->lg_pmps) >> 1;
            predicted = a->mps;
        } else if (a->lg_pmps < b->lg_pmps) {
            p = 1023 - ((uint32_t(b->lg_pmps) - a->lg_pmps) >> 1);
            predicted = a->mps;
        } else {
            p = 1023 - ((uint32_t(a->lg_pmps) - b->lg_pmps) >> 1);
            predicted = b->mps;
        }
        code(p >> 2, bin != predicted);
        update(a, bin != a->mps);
        update(b, bin != b->mps);
    }

    void encode_fixed(int bin) { code(255, bin); }

    // A terminating bin of 0 (the slice goes on).
    void encode_continue() { code(1, 0); }

    // Ends the slice with a terminating bin of 1 and returns the slice data: a value
    // inside the final range, then a marker bit far enough beyond everything the decoder
    // fetches for the bins before the end, so that the data (whose length ends at its
    // last 1 bit once it sits in a NAL unit) never runs out early.
    std::vector<uint8_t> finish()
    {
        code(1, 1);
        add(128, q_ + s1_ - 1);
        add(1, q_ + s1_ + 16);
        const size_t nbytes = static_cast<size_t>(q_ + s1_ + 16) / 8 + 1;
        std::vector<uint8_t> out(nbytes, 0);
        for (size_t i = 0; i < bits_.size() && i / 8 < nbytes; ++i)
            if (bits_[i])
                out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        std::vector<uint8_t> result = std::move(out);
        reset();
        return result;
    }

    SVAC_BinContext contexts[SVAC_AEC_CONTEXTS];

private:
    // Adds val with its least significant bit at bit index pos of the coded value.
    void add(uint32_t val, int64_t pos)
    {
        if (bits_.size() <= static_cast<size_t>(pos))
            bits_.resize(static_cast<size_t>(pos) + 1, 0);
        uint32_t carry = 0;
        int64_t i = pos;
        while ((val || carry) && i >= 0) {
            uint32_t sum = bits_[size_t(i)] + (val & 1u) + carry;
            bits_[size_t(i)] = uint8_t(sum & 1u);
            carry = sum >> 1;
            val >>= 1;
            --i;
        }
    }

    void code(uint32_t lg, int lps)
    {
        uint32_t s2, t2;
        int borrow;
        if (t1_ < lg) {
            s2 = s1_ + 1;
            t2 = t1_ + 256 - lg;
            borrow = 1;
        } else {
            s2 = s1_;
            t2 = t1_ - lg;
            borrow = 0;
        }
        if (!lps) {
            s1_ = s2;
            t1_ = t2;
            return;
        }
        // The less probable value lies above the more probable sub-range.
        add(256 + t2, q_ + s2 - 1);
        uint32_t r = lg + (borrow ? t1_ : 0);
        int k = 0;
        while (r < 256) {
            r <<= 1;
            ++k;
        }
        q_ += s2 + k;
        s1_ = 0;
        t1_ = r & 255;
    }

    static void update(SVAC_BinContext* c, int lps)
    {
        const uint32_t cwr = c->cycno <= 1 ? 3u : (c->cycno == 2 ? 4u : 5u);
        uint32_t lg = c->lg_pmps;
        if (lps) {
            c->cycno = uint8_t(c->cycno < 3 ? c->cycno + 1 : 3);
            lg += cwr == 3 ? 197u : (cwr == 4 ? 95u : 46u);
            if (lg >= 1024) {
                lg = 2047 - lg;
                c->mps = uint8_t(1 - c->mps);
            }
        } else {
            if (c->cycno == 0)
                c->cycno = 1;
            lg -= (lg >> cwr) + (lg >> (cwr + 2));
        }
        c->lg_pmps = uint16_t(lg);
    }

    std::vector<uint8_t> bits_;
    uint32_t s1_, t1_;
    int64_t q_;
};
