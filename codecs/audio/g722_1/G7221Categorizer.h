// Categorization of a frame's regions from their power indices and the bits left for the
// coefficients: the categories of the highest rate allowed and the order in which the
// categorization control steps regions down in rate.
#pragma once

namespace g7221 {

class G7221Categorizer {
public:
    // The bits the categorization works with: above the mode's threshold (320 bits with
    // 14 regions, 640 with 28) only 5/8 of the excess counts.
    static int BudgetBits(int available, int regions);

    // powers: absolute region power indices; bits: the budget above. Fills categories
    // (0..7) and steps (possibilities - 1 region numbers: control value c raises the
    // category of steps[0..c-1] by one). False when no region can take a step, which only
    // powers far outside their range give.
    static bool Categorize(const int* powers, int regions, int bits, int possibilities, int* categories,
                           int* steps);
};

}  // namespace g7221
