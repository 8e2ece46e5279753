// spandsp's G.726 decoder as the reference of the G.726 tests, and the one comparison
// they all make against it.
#pragma once

#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace audiotest {

// spandsp's decoding of a G.726 stream of `bits` bits per code, least significant code
// first in each byte when lsbFirst.
inline std::vector<int16_t> SpandspDecode(const std::vector<uint8_t>& data, int bits, bool lsbFirst)
{
    g726_state_t* ref =
        g726_init(nullptr, bits * 8000, G726_ENCODING_LINEAR, lsbFirst ? G726_PACKING_RIGHT : G726_PACKING_LEFT);
    std::vector<int16_t> pcm(data.size() * 8 / size_t(bits) + 8);
    pcm.resize(size_t(g726_decode(ref, pcm.data(), data.data(), int(data.size()))));
    g726_free(ref);
    return pcm;
}

// Ours equals the reference (within tolerance) except where the reference's 14-bit signal
// overshot its range and the shift to 16 bits wrapped it to a spike: there ours sits on a
// rail (32764 or -32768). Returns how many samples did, or -1 after reporting the first
// other difference.
inline int CompareSaturated(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int tolerance = 0)
{
    EXPECT_EQ(ours.size(), ref.size());
    int rails = 0;
    for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i) {
        if (std::abs(ours[i] - ref[i]) <= tolerance) continue;
        if (ours[i] != 32764 && ours[i] != -32768) {
            ADD_FAILURE() << "sample " << i << ": " << ours[i] << " against " << ref[i];
            return -1;
        }
        ++rails;
    }
    return rails;
}

} // namespace audiotest
