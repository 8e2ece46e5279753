// The kernels' failed checks are reported through the decoder's message sink like every other
// message (they used to go to standard output past an installed sink).
#include <gtest/gtest.h>

#include <vector>

#include "Svac2TestSupport.h"
#include "svac2dec_dsp.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelMessagesTest_cpp {
namespace {

TEST(KernelMessages, FailedChecksReachTheSink) {
  {
    svac2test::Messages m;
    EXPECT_EQ(svac2dec_get_filter_kernel(SVAC2_FILTER_SWITCHABLE), nullptr);
    EXPECT_EQ(m.all(), "KL_SVAC2DEC:filter != SVAC2_FILTER_SWITCHABLE failed at lib\\svac2dec_interp:142.\n");
  }
  {
    svac2test::Messages m;
    int list[5] = {3, 1, 3, 0, 2};
    svac2dec_sort_intra_candidates(list);
    EXPECT_EQ(m.all(), "KL_SVAC2DEC:Intra_candlis[i]!=Intra_candlis[j] failed at lib\\svac2dec_intra:671.\n");
  }
  {
    // A distinct list sorts without a message.
    svac2test::Messages m;
    int list[5] = {4, 1, 3, 0, 2};
    svac2dec_sort_intra_candidates(list);
    EXPECT_EQ(m.all(), "");
  }
}

#if defined(SVAC2DEC_HAVE_SSE4)
// A scaled step given to a vector entry used to be refused with a message and nothing written;
// the entry now predicts as the portable kernel does, with no message.
TEST(KernelMessages, ScaledStepGivenToTheVectorKernelPredictsWithoutMessage) {
  std::vector<uint8_t> src(64 * 64), a(16 * 16, 0), b(16 * 16, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13 + (i >> 6));
  const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(SVAC2_FILTER_REGULAR);
  svac2test::Messages m;
  svac2dec_convolve_vert(src.data() + 3 * 64, 64, a.data(), 16, taps, 0, 16, 0, 32, 8, 8);
  svac2dec_convolve_vert_sse4(src.data() + 3 * 64, 64, b.data(), 16, taps, 0, 16, 0, 32, 8, 8);
  EXPECT_EQ(m.all(), "");
  EXPECT_NE(b, std::vector<uint8_t>(16 * 16, 0));
  EXPECT_EQ(a, b);
}
#endif

}  // namespace
}  // namespace KernelMessagesTest_cpp
