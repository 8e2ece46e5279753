// Test-side arithmetic decoding engine written for clarity: bits are taken one at a
// time from an exact bit position, registers are kept as the four fields of the
// decoder's record (s1, t1, value_s, value_t). The decoder's engines (the record's and
// the register copy for loops) must agree with it bin for bin and field for field, on
// valid and on arbitrary data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cabac.h"

class CabacReference {
public:
    explicit CabacReference(std::vector<uint8_t> data) : data_(std::move(data))
    {
        // Spare bits zero, as the decoder keeps them (braces alone leave the unnamed
        // bit-fields as they were with some compilers).
        std::memset(contexts, 0, sizeof contexts);
        for (SVAC_BinContext& c : contexts) {
            c.mps = 0;
            c.cycno = 0;
            c.lg_pmps = 1023;
        }
        value_t = take(9);
        gather();
    }

    SVAC_BinContext contexts[SVAC_AEC_CONTEXTS];
    uint32_t s1 = 0, t1 = 255, value_s = 0, value_t = 0;
    uint64_t pos = 0; // bits consumed
    bool exhausted = false;

    size_t read_pos() const { return size_t((pos + 7) / 8); }
    int32_t bits_left() const { return int32_t((8 - pos % 8) % 8); }

    int bin(SVAC_BinContext* c)
    {
        if (out_of_data())
            return 0;
        const int lps = decide(c->lg_pmps >> 2);
        const int b = lps ? 1 - c->mps : c->mps;
        update(c, lps);
        return b;
    }

    int mixed(SVAC_BinContext* a, SVAC_BinContext* b)
    {
        if (out_of_data())
            return 0;
        uint32_t p;
        int predicted;
        if (a->mps == b->mps) {
            p = (uint32_t(a->lg_pmps) + b->lg_pmps) / 2;
            predicted = a->mps;
        } else if (a->lg_pmps < b->lg_pmps) {
            p = 1023 - (uint32_t(b->lg_pmps) - a->lg_pmps) / 2;
            predicted = a->mps;
        } else {
            p = 1023 - (uint32_t(a->lg_pmps) - b->lg_pmps) / 2;
            predicted = b->mps;
        }
        const int bin = decide(p >> 2) ? 1 - predicted : predicted;
        update(a, bin != a->mps);
        update(b, bin != b->mps);
        return bin;
    }

    int fixed()
    {
        if (out_of_data())
            return 0;
        return decide(255);
    }

    int terminate()
    {
        if (out_of_data())
            return at_end();
        if (decide(1))
            return 1;
        return at_end();
    }

private:
    std::vector<uint8_t> data_;

    uint32_t take(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            const uint32_t bit = pos / 8 < data_.size() ? (data_[size_t(pos / 8)] >> (7 - pos % 8)) & 1u : 0u;
            v = v * 2 + bit;
        }
        return v;
    }

    static int log2(uint32_t v)
    {
        int n = -1;
        for (; v; v /= 2)
            ++n;
        return n;
    }

    bool out_of_data()
    {
        if (read_pos() >= data_.size()) {
            exhausted = true;
            return true;
        }
        return false;
    }

    int at_end() const { return pos >= 8 * uint64_t(data_.size()); }

    // Leading zeros of the offset go to value_s until value_t has nine significant
    // bits: a zero offset takes one bit at a time, any other the bits it lacks at once;
    // no step starts once a bit of the last byte was consumed.
    void gather()
    {
        value_s = 0;
        while (value_t < 256 && read_pos() <= data_.size()) {
            const int k = value_t == 0 ? 1 : 8 - log2(value_t);
            value_t = (value_t << k) | take(k);
            value_s += uint32_t(k);
        }
        value_t &= 255;
    }

    // 1 when the less probable range lg is chosen.
    int decide(uint32_t lg)
    {
        const uint32_t borrow = t1 < lg;
        const uint32_t s2 = s1 + borrow;
        const uint32_t t2 = t1 + 256 * borrow - lg;
        if (s2 < value_s || (s2 == value_s && value_t < t2)) {
            s1 = s2;
            t1 = t2;
            return 0;
        }
        const bool d = s2 != value_s;
        uint32_t a = d ? value_t * 2 + take(1) + 256 - t2 : value_t - t2;
        uint32_t r = lg + (borrow ? t1 : 0);
        const int k = 8 - log2(r | 1);
        r <<= k;
        a = (a << k) | take(k);
        t1 = r & 255;
        s1 = 0;
        value_t = a;
        gather();
        return 1;
    }

public:
    // The model update after a bin (lps: it was the less probable value).
    static void update(SVAC_BinContext* c, int lps)
    {
        const int cyc = c->cycno;
        if (lps) {
            const int step = cyc <= 1 ? 197 : (cyc == 2 ? 95 : 46);
            int lg = c->lg_pmps + step;
            if (lg >= 1024) {
                lg = 2047 - lg;
                c->mps = uint8_t(1 - c->mps);
            }
            c->lg_pmps = uint16_t(lg);
            c->cycno = uint8_t(cyc < 3 ? cyc + 1 : 3);
        } else {
            const int cwr = cyc <= 1 ? 3 : (cyc == 2 ? 4 : 5);
            const int lg = c->lg_pmps;
            c->lg_pmps = uint16_t(lg - (lg >> cwr) - (lg >> (cwr + 2)));
            if (cyc == 0)
                c->cycno = 1;
        }
    }
};

// Engine data of the step tests: random bytes, all ones, all zeros and sparse bytes (long
// but finite zero runs), 64 bytes each, drawn from the seed; each test adds the runs that
// probe its own window's end.
struct CabacEngineData {
    std::vector<uint8_t> data;
    const char* what;
};

inline std::vector<CabacEngineData> cabac_engine_data(uint32_t seed)
{
    std::vector<CabacEngineData> out;
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(64);
    for (uint8_t& b : v)
        b = uint8_t(rng());
    out.push_back({v, "random"});
    out.push_back({std::vector<uint8_t>(64, 0xFF), "ones"});
    out.push_back({std::vector<uint8_t>(64, 0x00), "zeros"});
    for (uint8_t& b : v)
        b = uint8_t(rng() & rng() & rng() & 0x81);
    out.push_back({v, "sparse"});
    return out;
}
