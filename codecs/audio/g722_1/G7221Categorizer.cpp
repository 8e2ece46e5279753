#include "G7221Categorizer.h"

#include "G7221Tables.h"

#include <algorithm>
#include <climits>

namespace g7221 {

namespace {

int CategoryAt(int offset, int power)
{
    return std::clamp((offset - power) >> 1, 0, kCategories - 1);
}

}  // namespace

int G7221Categorizer::BudgetBits(int available, int regions)
{
    const int threshold = regions > 14 ? 640 : 320;
    if (available > threshold) available = threshold + (((available - threshold) * 5) >> 3);
    return available;
}

bool G7221Categorizer::Categorize(const int* powers, int regions, int bits, int possibilities, int* categories,
                                  int* steps)
{
    // The offset: the largest in -32..31 whose categories are expected to take at least
    // the bits less 32, found by halving steps.
    int offset = -32;
    for (int delta = 32; delta > 0; delta >>= 1) {
        int expected = 0;
        for (int r = 0; r < regions; ++r) expected += kExpectedBits[CategoryAt(offset + delta, powers[r])];
        if (expected >= bits - 32) offset += delta;
    }
    int maxRate[28], minRate[28];
    int expected = 0;
    for (int r = 0; r < regions; ++r) {
        maxRate[r] = minRate[r] = CategoryAt(offset, powers[r]);
        expected += kExpectedBits[maxRate[r]];
    }
    // From the middle of a list of twice the steps, rate raises are written leftwards and
    // rate cuts rightwards, each time on the side that keeps the two estimates around
    // the budget.
    int order[64];
    int left = possibilities, right = possibilities;
    int maxBits = expected, minBits = expected;
    for (int i = 0; i < possibilities - 1; ++i) {
        int pick = -1;
        if (maxBits + minBits <= 2 * bits) {
            // Raise the rate of the region, lowest first, whose category is highest for
            // its power.
            int best = INT_MAX;
            for (int r = 0; r < regions; ++r) {
                const int v = offset - powers[r] - 2 * maxRate[r];
                if (maxRate[r] > 0 && v < best) {
                    best = v;
                    pick = r;
                }
            }
            if (pick < 0) return false;
            order[--left] = pick;
            maxBits += kExpectedBits[maxRate[pick] - 1] - kExpectedBits[maxRate[pick]];
            --maxRate[pick];
        } else {
            // Cut the rate of the region, highest first, whose category is lowest for its
            // power.
            int best = INT_MIN;
            for (int r = regions - 1; r >= 0; --r) {
                const int v = offset - powers[r] - 2 * minRate[r];
                if (minRate[r] < kCategories - 1 && v > best) {
                    best = v;
                    pick = r;
                }
            }
            if (pick < 0) return false;
            order[right++] = pick;
            minBits += kExpectedBits[minRate[pick] + 1] - kExpectedBits[minRate[pick]];
            ++minRate[pick];
        }
    }
    std::copy(maxRate, maxRate + regions, categories);
    std::copy(order + left, order + left + possibilities - 1, steps);
    return true;
}

}  // namespace g7221
