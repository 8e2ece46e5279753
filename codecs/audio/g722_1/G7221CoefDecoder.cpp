/*
 * Turns one frame's payload bits into scaled integer coefficients in a single pass over a bit
 * reader: power envelope, control value, then the coded vectors region by region. Each step must
 * take exactly the bits it owns, since the categorization's budget comes from what is left after
 * the control value and decides how the remaining bits are cut up. Faults are returned at the end,
 * with coefs already written. The noise seeds are the only state that passes from one frame to the
 * next.
 */
#include "G7221CoefDecoder.h"

#include "G7221BitReader.h"
#include "G7221Categorizer.h"
#include "G7221Tables.h"

#include <algorithm>
#include <cmath>

namespace g7221 {

namespace {

constexpr int kFirstPowerBits = 5;
constexpr int kPowerBias = 7;  // the first region's 5 bits less this are its index
constexpr int kPowerMin = -15;
constexpr int kPowerMax = 24;
constexpr int kLevelMin = -30;  // scaled power indices below this count as this

// Standard deviations 2^(q/2) in Q4 for the scaled index q = kLevelMin..kPowerMax, and
// the reconstruction levels in Q12, made from their definitions.
struct Scales {
    // Small indices round to 0: q = 0 gives 16, q = -10 gives 1 and q = -11 gives 0, while the top
    // index 24 gives 65536.
    int32_t stdDevQ4[kPowerMax - kLevelMin + 1];
    int32_t centroidQ12[7][14];
    Scales()
    {
        for (int q = kLevelMin; q <= kPowerMax; ++q)
            stdDevQ4[q - kLevelMin] = int32_t(std::lround(16.0 * std::pow(2.0, q / 2.0)));
        for (int c = 0; c < 7; ++c)
            for (int l = 0; l < 14; ++l) centroidQ12[c][l] = (kCentroidMilli[c][l] * 4096 + 500) / 1000;
    }
};

const Scales& TheScales()
{
    static const Scales s;
    return s;
}

}  // namespace

uint16_t G7221CoefDecoder::NextRandom(int16_t* seeds)
{
    uint16_t w = uint16_t(uint16_t(seeds[0]) + uint16_t(seeds[3]));
    if (w & 0x8000) w = uint16_t(w + 1);
    seeds[3] = seeds[2];
    seeds[2] = seeds[1];
    seeds[1] = seeds[0];
    seeds[0] = int16_t(w);
    return w;
}

int G7221CoefDecoder::Decode(const uint16_t* payload, int bits, int regions, int16_t* seeds, int16_t* coefs,
                             int* shift, G7221FrameBits* info)
{
    const Scales& sc = TheScales();
    G7221FrameBits local;
    G7221FrameBits& f = info ? *info : local;
    f = G7221FrameBits{};
    regions = regions > 14 ? 28 : 14;
    const int possibilities = regions > 14 ? 32 : 16;
    const int controlBits = regions > 14 ? 5 : 4;
    G7221BitReader br(payload, bits);

    // Envelope: the first index in 5 bits, then a Huffman-coded difference per region.
    f.powers[0] = br.Bits(kFirstPowerBits) - kPowerBias;
    for (int r = 1; r < regions; ++r) {
        int node = 0;
        int entry = 0;
        // An entry above 0 is the next node; 0 or below is a leaf. Leaf 0 puts this region 12
        // below the previous one, and leaf -12 leaves it equal.
        do {
            entry = kPowerTrees[r - 1][node][br.Bit()];
            node = entry;
        } while (entry > 0);
        f.powers[r] = f.powers[r - 1] - entry - 12;
    }
    f.control = br.Bits(controlBits);

    // Left() must be read here, after the envelope and control bits. With 14 regions and 456 bits
    // left the budget is 320 + 136 * 5 / 8 = 405.
    f.budget = G7221Categorizer::BudgetBits(br.Left(), regions);
    int steps[31];
    if (!G7221Categorizer::Categorize(f.powers, regions, f.budget, possibilities, f.categories, steps)) {
        f.faults = kNoCategories;
        std::fill(coefs, coefs + regions * kRegionSize, int16_t(0));
        *shift = 0;
        return f.faults;
    }
    for (int i = 0; i < f.control; ++i) {
        int& c = f.categories[steps[i]];
        c = std::min(c + 1, kCategories - 1);
    }

    // Scale so that the loudest region's standard deviation is near 2^12.
    int loudest = kPowerMin;
    for (int r = 0; r < regions; ++r) loudest = std::max(loudest, std::clamp(f.powers[r], kPowerMin, kPowerMax));
    // Raising a power index by 2s multiplies its deviation by 2^s. A loudest index of 9 gives s =
    // 7 and a scaled index of 23; from -6 down, s stays at 15.
    const int s = std::clamp((kPowerMax - loudest) >> 1, 0, 15);
    *shift = s;

    std::fill(coefs, coefs + regions * kRegionSize, int16_t(0));
    bool ranOut = false;
    for (int r = 0; r < regions; ++r) {
        int cat = f.categories[r];
        const int q = std::clamp(f.powers[r] + 2 * s, kLevelMin, kPowerMax);
        const int64_t sd = sc.stdDevQ4[q - kLevelMin];
        int16_t* c = coefs + r * kRegionSize;
        bool coded[kRegionSize] = {};
        if (cat < kCategories - 1) {
            const uint16_t* tree = kVectorTrees[cat];
            const int size = kVectorTreeSizes[cat];
            const int dim = kVectorDim[cat];
            const int width = kLevelBits[cat];
            for (int v = 0; v < kVectorCount[cat] && !ranOut; ++v) {
                int node = 0;
                // Even values are the position of a node's pair of entries, odd ones are leaves
                // with the code above the low bit. Left() is tested before each bit because the
                // reader would go on giving zeros past the end.
                do {
                    if (br.Left() <= 0) {
                        ranOut = true;
                        break;
                    }
                    const int at = node + br.Bit();
                    if (at >= size) {  // not reached by the complete trees
                        ranOut = true;
                        break;
                    }
                    node = tree[at];
                } while ((node & 1) == 0);
                if (ranOut) break;
                int code = node >> 1;
                int level[5];
                int signs = 0;
                for (int j = 0; j < dim; ++j) {
                    // The first coefficient sits in the lowest bits: with a width of 2, code 6
                    // splits into levels 2, then 1.
                    level[j] = code & ((1 << width) - 1);
                    code >>= width;
                    if (sc.centroidQ12[cat][level[j]] != 0) ++signs;
                }
                // The sign bits follow the code word, the first coefficient's first.
                if (br.Left() < signs) {
                    // The vector is dropped whole, since its signs cannot all be read.
                    ranOut = true;
                    break;
                }
                for (int j = 0; j < dim; ++j) {
                    const int at = v * dim + j;
                    const int32_t centroid = sc.centroidQ12[cat][level[j]];
                    if (centroid == 0) continue;
                    const bool negative = br.Bit() == 0;
                    // Q4 times Q12 is Q16, rounded off here: 65536 times a centroid of 1.0 (4096)
                    // gives 4096.
                    const int32_t mag = int32_t((sd * centroid + (1 << 15)) >> 16);
                    c[at] = int16_t(negative ? -mag : mag);
                    coded[at] = true;
                }
            }
            // Category 7 below overwrites the whole region, also the vectors already decoded in
            // it.
            if (ranOut) {
                // This region and every later one become noise.
                for (int k = r; k < regions; ++k) f.categories[k] = kCategories - 1;
                f.ranOutAt = r;
                cat = kCategories - 1;
            }
        }
        if (cat >= 5) {
            int level = kNoiseCat7Q15;
            if (cat < kCategories - 1) {
                const int n = int(std::count(coded, coded + kRegionSize, true));
                level = cat == 5 ? kNoiseCat5Q15[n] : kNoiseCat6Q15[n];
            }
            const int16_t noise = int16_t((sd * level + (1 << 18)) >> 19);
            // Both words are drawn even when every coefficient is coded, so the seeds advance by
            // two steps for each region of category 5 and up.
            uint16_t w[2] = {NextRandom(seeds), NextRandom(seeds)};
            // Even coefficients take their signs from the first word, odd from the second.
            for (int j = 0; j < kRegionSize; ++j) {
                uint16_t& word = w[j & 1];
                if (cat == kCategories - 1 || !coded[j]) {
                    c[j] = (word & 1) ? noise : int16_t(-noise);
                    f.noise[r * kRegionSize + j] = true;
                }
                // The shift also happens for coded coefficients, which keeps bit j / 2 tied to
                // coefficient j.
                word = uint16_t(word >> 1);
            }
        }
    }

    if (ranOut) {
        f.bitsLeft = -1;
    } else {
        f.bitsLeft = br.Left();
        // Unused bits of a good frame are all ones.
        while (br.Left() > 0)
            if (br.Bit() == 0) f.faults |= kLeftoverZero;
    }
    if (f.bitsLeft < 0 && f.control < possibilities - 1) f.faults |= kRanOut;
    for (int r = 0; r < regions; ++r)
        if (f.powers[r] < kPowerMin || f.powers[r] > kPowerMax) f.faults |= kPowerRange;
    return f.faults;
}

}  // namespace g7221
