// Hand-made single-channel ADTS frames whose fields pass the limits the block arrays have:
// each is refused as invalid, while the same frame at the limit decodes. Headers naming
// channels the decoder does not have are refused before any sample is written.
#include "AacBitWriter.h"
#include "AacCore.h"
#include "AacTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace AacDamagedTest_cpp {
using namespace aac;
namespace {

using Bits = aactest::BitWriter;

// The frame's fields after the element's global gain and window.
struct Frame {
    bool eightShort = false;
    int maxSfb = 0;
    std::vector<std::pair<int, int>> sections;  // codebook, length (zero books only)
    std::vector<int> pulseOffsets;              // empty: no pulse data
    int pulseStart = 0;
    std::vector<int> tnsOrders;                 // long window filters; empty: no TNS
    int config = 1;                             // header channel configuration

    Frame& Short() { eightShort = true; return *this; }
    Frame& Bands(int n, std::vector<std::pair<int, int>> s) { maxSfb = n; sections = std::move(s); return *this; }
    Frame& Pulses(int start, std::vector<int> o) { pulseStart = start; pulseOffsets = std::move(o); return *this; }
    Frame& Tns(std::vector<int> o) { tnsOrders = std::move(o); return *this; }
    Frame& Config(int c) { config = c; return *this; }
};

// 44.1 kHz mono ADTS frame holding one channel element and the end element.
std::vector<uint8_t> Make(const Frame& f)
{
    Bits b;
    b.Put(0, 3);    // single channel element
    b.Put(0, 4);    // tag
    b.Put(100, 8);  // global gain
    b.Put(0, 1);
    b.Put(f.eightShort ? 2 : 0, 2);
    b.Put(0, 1);
    if (f.eightShort) {
        b.Put(uint32_t(f.maxSfb), 4);
        b.Put(0, 7);
    } else {
        b.Put(uint32_t(f.maxSfb), 6);
        b.Put(0, 1);
    }
    const int lenBits = f.eightShort ? 3 : 5;
    const int escape = (1 << lenBits) - 1;
    for (int g = 0; g < (f.eightShort ? 8 : 1); ++g)
        for (auto [cb, len] : f.sections) {
            b.Put(uint32_t(cb), 4);
            for (; len >= escape; len -= escape) b.Put(uint32_t(escape), lenBits);
            b.Put(uint32_t(len), lenBits);
        }
    b.Put(!f.pulseOffsets.empty(), 1);
    if (!f.pulseOffsets.empty()) {
        b.Put(uint32_t(f.pulseOffsets.size() - 1), 2);
        b.Put(uint32_t(f.pulseStart), 6);
        for (int o : f.pulseOffsets) {
            b.Put(uint32_t(o), 5);
            b.Put(3, 4);
        }
    }
    b.Put(!f.tnsOrders.empty(), 1);
    if (!f.tnsOrders.empty()) {
        b.Put(uint32_t(f.tnsOrders.size()), 2);
        b.Put(1, 1);  // 4-bit coefficients
        for (int order : f.tnsOrders) {
            b.Put(20, 6);
            b.Put(uint32_t(order), 5);
            if (!order) continue;
            b.Put(0, 1);
            b.Put(0, 1);
            for (int i = 0; i < order; ++i) b.Put(1, 4);
        }
    }
    b.Put(0, 1);  // no gain control
    b.Put(7, 3);  // end
    const int length = 7 + int(b.bytes.size());
    Bits h;
    h.Put(0xFFF, 12);
    h.Put(0, 1);
    h.Put(0, 2);
    h.Put(1, 1);  // no CRC
    h.Put(1, 2);  // LC
    h.Put(4, 4);  // 44.1 kHz
    h.Put(0, 1);
    h.Put(uint32_t(f.config), 3);
    h.Put(0, 4);
    h.Put(uint32_t(length), 13);
    h.Put(0x7FF, 11);
    h.Put(0, 2);
    h.bytes.insert(h.bytes.end(), b.bytes.begin(), b.bytes.end());
    return h.bytes;
}

int DecodeOne(const std::vector<uint8_t>& frame)
{
    auto work = std::make_unique<AAC_WORK>();
    std::memset(work.get(), 0, sizeof(AAC_WORK));
    AAC_DECODER d{};
    d.pDecoder = work.get();
    std::vector<int16_t> pcm(2048 + 64, 0x5A5A);
    const size_t limit = frame[3] >> 6 == 2 ? 2048 : 1024;
    const uint8_t* p = frame.data();
    int32_t n = int32_t(frame.size());
    const int rc = AacBlockDecode(&d, &p, &n, pcm.data());
    for (size_t i = limit; i < pcm.size(); ++i) EXPECT_EQ(pcm[i], 0x5A5A) << "written past the block";
    return rc;
}

TEST(AacDamaged, FieldsPastTheLimitsAreInvalid)
{
    const int longBands = LongBands(4).count, shortBands = ShortBands(4).count;
    ASSERT_EQ(longBands, 49);
    const int lastBand = LongBands(4).offsets[longBands - 1];
    ASSERT_GT(1024 - 93 - lastBand, 0);
    struct Row {
        const char* what;
        Frame f;
        int rc;
    };
    const Row rows[] = {
        {"max_sfb at the long band count", Frame().Bands(longBands, {{0, longBands}}), kOk},
        {"max_sfb above the long band count", Frame().Bands(longBands + 1, {{0, longBands + 1}}), kInvalid},
        {"max_sfb 63", Frame().Bands(63, {{0, 63}}), kInvalid},
        {"max_sfb at the short band count", Frame().Short().Bands(shortBands, {{0, shortBands}}), kOk},
        {"max_sfb above the short band count",
         Frame().Short().Bands(shortBands + 1, {{0, shortBands + 1}}), kInvalid},
        {"sections up to max_sfb", Frame().Bands(10, {{0, 4}, {0, 6}}), kOk},
        {"section past max_sfb", Frame().Bands(10, {{0, 4}, {0, 7}}), kInvalid},
        {"escaped section past max_sfb", Frame().Bands(40, {{0, 45}}), kInvalid},
        {"short section past max_sfb", Frame().Short().Bands(5, {{0, 6}}), kInvalid},
        {"60 TNS coefficients", Frame().Tns({31, 29}), kOk},
        {"61 TNS coefficients", Frame().Tns({31, 30}), kInvalid},
        {"93 TNS coefficients", Frame().Tns({31, 31, 31}), kInvalid},
        {"pulse on coefficient 1023", Frame().Pulses(longBands - 1, {31, 31, 31, 1023 - 93 - lastBand}), kOk},
        {"pulse on coefficient 1024", Frame().Pulses(longBands - 1, {31, 31, 31, 1024 - 93 - lastBand}),
         kInvalid},
        {"pulses summing past 1023", Frame().Pulses(longBands - 1, {31, 31, 31, 31}), kInvalid},
        {"pulse band at the band count", Frame().Pulses(longBands, {0}), kInvalid},
        {"pulse band 63", Frame().Pulses(63, {0}), kInvalid},
        {"mono element in a stereo frame", Frame().Config(2), kOk},
        {"three channels", Frame().Config(3), kChannels},
        {"six channels", Frame().Config(6), kChannels},
    };
    for (const Row& row : rows) EXPECT_EQ(DecodeOne(Make(row.f)), row.rc) << row.what;
}

}  // namespace
}  // namespace AacDamagedTest_cpp
