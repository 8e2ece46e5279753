// Feeds an AAC stream to the decoder adapter in pieces of `cut()` bytes with `capacity`
// bytes of output, giving again the bytes it does not take; returns the samples. Each call
// is checked: counts within their bounds, nothing written past the capacity.
#pragma once

#include "aacdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace aactest {

struct FeedRules {
    int maxStalls = 3;            // calls in a row that take and give nothing
    bool requireAllTaken = true;  // the adapter must take the whole stream
    int* channels = nullptr;      // receives the channels of the last output
};

template <class Cut>
std::vector<int16_t> Feed(const std::vector<uint8_t>& s, Cut cut, int capacity, FeedRules rules = {})
{
    void* h = nullptr;
    EXPECT_EQ(AACDecOpen(&h), 0);
    std::vector<uint8_t> buf(size_t(capacity) + 16, 0xA5);
    std::vector<int16_t> pcm;
    size_t pos = 0;
    int stalls = 0;
    while (pos < s.size() && stalls < rules.maxStalls) {
        const int n = int(std::min<size_t>(size_t(cut()), s.size() - pos));
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = buf.data();
        out.nBufSize = capacity;
        AACDecDecode(h, s.data() + pos, n, &out);
        EXPECT_GE(out.nPcmBytes, 0);
        EXPECT_LE(out.nPcmBytes, capacity);
        EXPECT_GE(out.nUsed, 0);
        EXPECT_LE(out.nUsed, n);
        for (size_t i = size_t(capacity); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xA5);
        pos += size_t(out.nUsed);
        stalls = out.nUsed == 0 && out.nPcmBytes == 0 ? stalls + 1 : 0;
        if (out.nPcmBytes > 0 && rules.channels) *rules.channels = out.nChannels;
        const auto* p = reinterpret_cast<const int16_t*>(buf.data());
        pcm.insert(pcm.end(), p, p + out.nPcmBytes / 2);
    }
    if (rules.requireAllTaken) {
        EXPECT_EQ(pos, s.size()) << "the adapter stopped taking bytes";
    }
    EXPECT_EQ(AACDecClose(&h), 0);
    return pcm;
}

} // namespace aactest
