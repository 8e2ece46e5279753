// Builds wideband speech frames for tests: a chosen region power envelope and
// categorization control, random coefficient bits, and ones after the last bit the
// decoder reads, so that the frame is good. The envelope is coded by searching the
// decoder's trees; what the coefficient bits mean is left to the decoders under test.
#pragma once

#include "G7221CoefDecoder.h"
#include "G7221Tables.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace g7221test {

class BitString {
public:
    void Put(int value, int n)
    {
        for (int i = n - 1; i >= 0; --i) bits.push_back(uint8_t((value >> i) & 1));
    }
    // The bits as 16-bit words, first bit in the most significant place.
    std::vector<uint16_t> Words() const
    {
        std::vector<uint16_t> w((bits.size() + 15) / 16, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) w[i / 16] = uint16_t(w[i / 16] | (0x8000 >> (i % 16)));
        return w;
    }
    std::vector<uint8_t> bits;
};

// The path to the leaf of `code` (0..23) in the power tree of region `region` (1..27).
inline bool PowerPath(int region, int node, int code, std::vector<int>* path)
{
    for (int b = 0; b < 2; ++b) {
        const int e = g7221::kPowerTrees[region - 1][node][b];
        path->push_back(b);
        if (e > 0 ? PowerPath(region, e, code, path) : -e == code) return true;
        path->pop_back();
    }
    return false;
}

inline void PutEnvelope(BitString* s, const std::vector<int>& powers)
{
    s->Put(powers[0] + 7, 5);
    for (size_t r = 1; r < powers.size(); ++r) {
        std::vector<int> path;
        if (!PowerPath(int(r), 0, powers[r] - powers[r - 1] + 12, &path)) std::abort();
        for (int b : path) s->Put(b, 1);
    }
}

// A random envelope: a walk of steps -12..11 that stays within lo..hi after the first
// region.
inline std::vector<int> RandomPowers(int regions, int lo, int hi, std::mt19937& rng)
{
    std::vector<int> p(static_cast<size_t>(regions));
    // The first index is 5 bits less 7: -7 at least.
    const int first = std::max(lo, -7), last = std::max(std::min(hi, 24), first);
    p[0] = first + int(rng() % unsigned(last - first + 1));
    for (int r = 1; r < regions; ++r) {
        int v;
        do v = p[size_t(r - 1)] + int(rng() % 24) - 12;
        while (v < lo || v > hi);
        p[size_t(r)] = v;
    }
    return p;
}

// An envelope of loud regions (3..24) among quiet ones (-15..-8): the quiet regions take
// the noise categories, whose level then hardly counts beside the coded regions.
inline std::vector<int> LoudQuietPowers(int regions, std::mt19937& rng, unsigned loudInThree = 2)
{
    std::vector<int> p;
    int prev = 0;
    for (int r = 0; r < regions; ++r) {
        const bool loud = rng() % 3 < loudInThree;
        int lo = loud ? 3 : -15, hi = loud ? 24 : -8;
        if (r > 0) {
            lo = std::max(lo, prev - 12);
            hi = std::min(hi, prev + 11);
            if (lo > hi) {  // out of one step's reach: the other kind
                lo = std::max(loud ? -15 : 3, prev - 12);
                hi = std::min(loud ? -8 : 24, prev + 11);
            }
        } else {  // the first index is 5 bits less 7
            lo = std::max(lo, -7);
            hi = std::max(hi, lo);
        }
        prev = lo + int(rng() % unsigned(hi - lo + 1));
        p.push_back(prev);
    }
    return p;
}

// Envelope and control, then random bits to `totalBits`; the bits the decoder does not
// read become ones. False when the random bits run out before the last region.
// With `noiseShare`, the share of the coefficients' energy that noise fill gives.
inline bool BuildFrame(const std::vector<int>& powers, int control, int totalBits, std::mt19937& rng, BitString* out,
                       g7221::G7221FrameBits* info = nullptr, double* noiseShare = nullptr)
{
    const int regions = int(powers.size());
    BitString s;
    PutEnvelope(&s, powers);
    s.Put(control, regions > 14 ? 5 : 4);
    if (int(s.bits.size()) > totalBits) return false;
    while (int(s.bits.size()) < totalBits) s.Put(int(rng() & 1), 1);
    int16_t seeds[4] = {1, 1, 1, 1};
    int16_t coefs[640];
    int shift = 0;
    g7221::G7221FrameBits f;
    std::vector<uint16_t> w = s.Words();
    g7221::G7221CoefDecoder::Decode(w.data(), totalBits, regions, seeds, coefs, &shift, &f);
    if (f.bitsLeft < 0) return false;
    for (int i = totalBits - f.bitsLeft; i < totalBits; ++i) s.bits[size_t(i)] = 1;
    if (noiseShare) {
        double all = 1e-30, noise = 0;
        for (int k = 0; k < regions * 20; ++k) {
            all += double(coefs[k]) * coefs[k];
            if (f.noise[k]) noise += double(coefs[k]) * coefs[k];
        }
        *noiseShare = noise / all;
    }
    if (info) *info = f;
    *out = s;
    return true;
}

// Little-endian words (the decoder's packed layout) and big-endian words (a byte stream
// read from its first byte's top bit, as ffmpeg's decoder reads a packet).
inline std::vector<uint8_t> Bytes(const std::vector<uint16_t>& words, bool bigEndian)
{
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        b.push_back(uint8_t(bigEndian ? w >> 8 : w & 0xFF));
        b.push_back(uint8_t(bigEndian ? w & 0xFF : w >> 8));
    }
    return b;
}

}  // namespace g7221test
