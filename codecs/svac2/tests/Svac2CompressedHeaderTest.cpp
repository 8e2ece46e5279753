// The compressed header of inter pictures ends with the motion-vector probability
// updates; a header that carries them must leave the reader's probabilities updated and
// every later decision in step.
#include <gtest/gtest.h>

#include "Svac2StreamWriter.h"
#include "svac2dec_cabac.h"
#include "svac2dec_probs.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2CompressedHeaderTest_cpp {
using namespace svac2test;
namespace {

// An inter header with no updates before the motion-vector ones (all sign biases equal,
// not switchable, tx_mode 0), then the given joint update, no other update, and a marker
// literal that the test reads back behind the header.
std::vector<uint8_t> interHeader(int new_joint0, bool high_precision) {
    BoolEncoder e;
    e.putBit(0);                                     // the decoder's start marker
    e.putLiteral(0, 2);                              // tx_mode 0
    e.putBit(0);                                     // no 4x4 coefficient update
    for (int i = 0; i < 3; ++i) e.put(0, 252);       // skip
    for (int i = 0; i < 21; ++i) e.put(0, 252);      // inter modes
    for (int i = 0; i < 4; ++i) e.put(0, 252);       // intra/inter
    for (int i = 0; i < 20; ++i) e.put(0, 252);      // single references
    for (int i = 0; i < 60; ++i) e.put(0, 252);      // partitions
    for (int i = 0; i < 14; ++i) e.put(0, 252);      // delta q
    e.put(1, 252);                                   // joints[0] updated
    e.putLiteral(uint32_t(new_joint0 >> 1), 7);
    const int rest = 2 + 2 * (1 + 10 + 1 + 10) + 2 * (6 + 3) + (high_precision ? 4 : 0);
    for (int i = 0; i < rest; ++i) e.put(0, 252);
    e.putLiteral(0x5A, 8);
    return e.finish();
}

TEST(Svac2CompressedHeader, InterPicturesReadTheMotionVectorUpdates) {
    for (bool hp : {false, true}) {
        SCOPED_TRACE(hp);
        const std::vector<uint8_t> bytes = interHeader(77, hp);
        bool_decoder d;
        ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
        svac2dec_frame_context fc{};
        svac2dec_load_default_probs(&fc);
        const uint8_t before = fc.mv.joints[1];
        svac2dec_compressed_header h{};
        h.interp_filter = 0;
        h.allow_high_precision_mv = hp ? 1 : 0;
        svac2dec_read_compressed_header(&d, &fc, &h);
        EXPECT_EQ(fc.mv.joints[0], 77);      // (38 << 1) | 1
        EXPECT_EQ(fc.mv.joints[1], before);
        EXPECT_EQ(svac2dec_read_literal(&d, 8), 0x5A);  // the decisions behind stay in step
    }
}

} // namespace
}  // namespace Svac2CompressedHeaderTest_cpp
