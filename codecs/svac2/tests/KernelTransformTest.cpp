// Inverse transforms: worked numbers, agreement with VP9's inverse transforms, shortened forms
// against the full one, and the dispatcher's type selection and coefficient clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KernelVp9Reference.h"
#include "KernelGuard.h"
#include "svac2dec_dsp.h"

// This file's own names, apart from the other test sources built with it.
namespace KernelTransformTest_cpp {
namespace {


// Prediction block of n x n samples at a stride with a guard column.
struct Block {
  int n, stride;
  std::vector<uint8_t> px;
  Block(int size, uint8_t fill) : n(size), stride(size + 3), px(size * (size + 3), fill) {}
  uint8_t at(int r, int c) const { return px[r * stride + c]; }
  uint8_t* data() { return px.data(); }
};

TEST(KernelTransform, WorkedNumbers) {
  {  // DC only 4x4: +-100 adds +-3.
    int16_t c[16] = {100};
    Block b(4, 128);
    svac2dec_idct4x4_add(c, b.data(), b.stride, 1);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(b.at(r, k), 131);
    c[0] = -100;
    Block b2(4, 128);
    svac2dec_idct4x4_add(c, b2.data(), b2.stride, 1);
    EXPECT_EQ(b2.at(3, 3), 125);
  }
  {  // 4x4 DCT_DCT, coefficient0 = 64, coefficient1 = 32, eob 2.
    int16_t c[16] = {64, 32};
    Block b(4, 128);
    svac2dec_idct4x4_add(c, b.data(), b.stride, 2);
    const uint8_t row[4] = {131, 131, 129, 129};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(b.at(r, k), row[k]) << r << "," << k;
  }
  {  // 4x4 ADST_ADST, coefficient0 = 64.
    int16_t c[16] = {64};
    Block b(4, 128);
    svac2dec_iht4x4_add_t3(c, b.data(), b.stride, 1);
    const uint8_t rows[4][4] = {
        {128, 129, 129, 129}, {129, 130, 130, 130}, {129, 130, 131, 131}, {129, 130, 131, 131}};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(b.at(r, k), rows[r][k]) << r << "," << k;
  }
  {  // 8x8 ADST_DCT, coefficient (1, 0) = 100.
    int16_t c[64] = {};
    c[8] = 100;
    Block b(8, 128);
    svac2dec_iht8x8_add_t1(c, b.data(), b.stride, 2);
    const uint8_t col[8] = {129, 130, 130, 130, 129, 128, 127, 126};
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) EXPECT_EQ(b.at(r, k), col[r]) << r << "," << k;
  }
  {  // Clamping at both ends.
    int16_t c[16] = {1000};
    Block hi(4, 250), lo(4, 3);
    svac2dec_idct4x4_add(c, hi.data(), hi.stride, 1);
    EXPECT_EQ(hi.at(0, 0), 255);
    c[0] = -1000;
    svac2dec_idct4x4_add(c, lo.data(), lo.stride, 1);
    EXPECT_EQ(lo.at(0, 0), 0);
  }
  {  // Lossless: coefficient0 = 4 adds 1 to sample (0, 0) only.
    int16_t c[16] = {4};
    Block b(4, 100);
    svac2dec_iwht4x4_add(c, b.data(), b.stride, 1);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(b.at(r, k), r == 0 && k == 0 ? 101 : 100);
  }
}

// 2-D composition of VP9's 1-D transforms: rows with the horizontal type, then columns.
void vp9_iht(const int16_t* in, uint8_t* dst, int stride, int n, int type) {
  typedef void (*fn)(const int16_t*, int16_t*);
  fn dct = n == 4 ? vp9ref::idct4_c : n == 8 ? vp9ref::idct8_c : vp9ref::idct16_c;
  fn adst = n == 4 ? vp9ref::iadst4_c : n == 8 ? vp9ref::iadst8_c : vp9ref::iadst16_c;
  const fn rows = (type == 2 || type == 3) ? adst : dct;
  const fn cols = (type == 1 || type == 3) ? adst : dct;
  const int shift = n == 4 ? 4 : n == 8 ? 5 : 6;
  int16_t tmp[256], cin[16], cout[16];
  for (int r = 0; r < n; ++r) rows(in + r * n, tmp + r * n);
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < n; ++r) cin[r] = tmp[r * n + c];
    cols(cin, cout);
    for (int r = 0; r < n; ++r)
      dst[r * stride + c] =
          vp9ref::clip_pixel_add(dst[r * stride + c], (cout[r] + (1 << (shift - 1))) >> shift);
  }
}


// VP9's DCT_DCT add forms by eob, as its decoder chooses them.
void vp9_idct_add(const int16_t* in, uint8_t* dst, int stride, int n, int eob) {
  switch (n) {
    case 4:
      if (eob <= 1) vp9ref::vpx_idct4x4_1_add_c(in, dst, stride);
      else vp9ref::vpx_idct4x4_16_add_c(in, dst, stride);
      break;
    case 8:
      if (eob == 1) vp9ref::vpx_idct8x8_1_add_c(in, dst, stride);
      else if (eob <= 12) vp9ref::vpx_idct8x8_12_add_c(in, dst, stride);
      else vp9ref::vpx_idct8x8_64_add_c(in, dst, stride);
      break;
    case 16:
      if (eob == 1) vp9ref::vpx_idct16x16_1_add_c(in, dst, stride);
      else if (eob <= 10) vp9ref::vpx_idct16x16_10_add_c(in, dst, stride);
      else vp9ref::vpx_idct16x16_256_add_c(in, dst, stride);
      break;
    default:
      if (eob == 1) vp9ref::vpx_idct32x32_1_add_c(in, dst, stride);
      else if (eob <= 34) vp9ref::vpx_idct32x32_34_add_c(in, dst, stride);
      else vp9ref::vpx_idct32x32_1024_add_c(in, dst, stride);
      break;
  }
}

// Random block with `count` non-zero coefficients within the first `rows` rows.
void random_block(std::mt19937& rng, int16_t* c, int n, int rows, int count, int amp) {
  memset(c, 0, n * n * sizeof(int16_t));
  std::uniform_int_distribution<int> pos(0, rows * n - 1), val(-amp, amp);
  for (int i = 0; i < count; ++i) c[pos(rng)] = static_cast<int16_t>(val(rng));
}

const svac2dec_itxfm_fn kPortable[16] = {
    svac2dec_idct4x4_add,     svac2dec_iht4x4_add_t1,   svac2dec_iht4x4_add_t2,
    svac2dec_iht4x4_add_t3,   svac2dec_idct8x8_add,     svac2dec_iht8x8_add_t1,
    svac2dec_iht8x8_add_t2,   svac2dec_iht8x8_add_t3,   svac2dec_idct16x16_add,
    svac2dec_iht16x16_add_t1, svac2dec_iht16x16_add_t2, svac2dec_iht16x16_add_t3,
    svac2dec_idct32x32_add,   svac2dec_idct32x32_add,   svac2dec_idct32x32_add,
    svac2dec_idct32x32_add};

}  // namespace

// The transforms are VP9's: every size, type and eob path equals VP9's forms on blocks whose
// intermediate values stay within 16 bits.
TEST(KernelTransform, EqualsVp9) {
  std::mt19937 rng(24);
  for (int size = 0; size < 4; ++size) {
    const int n = 4 << size;
    for (int type = 0; type < (size == 3 ? 1 : 4); ++type) {
      for (int iter = 0; iter < 300; ++iter) {
        // eob paths: DC only, few rows, full.
        const int path = iter % 3;
        const int few = n == 32 ? 8 : 4;
        const int eob = path == 0 ? 1 : path == 1 ? (n == 32 ? 34 : n == 8 ? 12 : 10) : n * n;
        const int rows = path == 0 ? 1 : (path == 1 && type == 0) ? few : n;
        alignas(16) int16_t c[1024];
        random_block(rng, c, n, rows, path == 0 ? 1 : 1 + iter % 12, n >= 16 ? 400 : 1500);
        if (path == 0) {
          c[0] = c[0] ? c[0] : 77;
          for (int i = 1; i < n * n; ++i) c[i] = 0;
        }
        Block ours(n, 0), ref(n, 0);
        std::uniform_int_distribution<int> px(0, 255);
        for (size_t i = 0; i < ours.px.size(); ++i) ours.px[i] = ref.px[i] = px(rng);
        kPortable[size * 4 + type](c, ours.data(), ours.stride, eob);
        if (type == 0)
          vp9_idct_add(c, ref.data(), ref.stride, n, eob);
        else
          vp9_iht(c, ref.data(), ref.stride, n, type);
        ASSERT_EQ(ours.px, ref.px) << "size " << n << " type " << type << " iter " << iter;
      }
    }
  }
}

TEST(KernelTransform, LosslessEqualsVp9) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 200; ++iter) {
    int16_t c[16];
    random_block(rng, c, 4, 4, iter % 2 ? 1 : 8, 400);
    if (iter % 2) {
      memset(c + 1, 0, 15 * sizeof(int16_t));
    }
    Block ours(4, 0), ref(4, 0);
    for (size_t i = 0; i < ours.px.size(); ++i) ours.px[i] = ref.px[i] = rng() & 255;
    const int eob = iter % 2 ? 1 : 16;
    svac2dec_iwht4x4_add(c, ours.data(), ours.stride, eob);
    if (eob == 1)
      vp9ref::vpx_iwht4x4_1_add_c(c, ref.data(), ref.stride);
    else
      vp9ref::vpx_iwht4x4_16_add_c(c, ref.data(), ref.stride);
    ASSERT_EQ(ours.px, ref.px) << iter;
  }
}

// The DC-only and few-rows forms equal the full form on blocks within their eob, and ignore
// coefficients past their rows.
TEST(KernelTransform, ShortFormsEqualFullForm) {
  struct Case {
    svac2dec_itxfm_fn fn;
    int n, short_eob, rows;
  };
  const Case cases[] = {{svac2dec_idct4x4_add, 4, 1, 1},     {svac2dec_idct8x8_add, 8, 1, 1},
                        {svac2dec_idct8x8_add, 8, 12, 4},    {svac2dec_idct16x16_add, 16, 1, 1},
                        {svac2dec_idct16x16_add, 16, 10, 4}, {svac2dec_idct32x32_add, 32, 1, 1},
                        {svac2dec_idct32x32_add, 32, 34, 8}};
  std::mt19937 rng(3);
  for (const Case& k : cases) {
    for (int iter = 0; iter < 100; ++iter) {
      alignas(16) int16_t c[1024];
      random_block(rng, c, k.n, k.rows, k.rows == 1 ? 1 : 6, 2000);
      if (k.rows == 1) {
        c[0] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
        memset(c + 1, 0, (k.n * k.n - 1) * sizeof(int16_t));
      }
      Block shortb(k.n, 0), fullb(k.n, 0);
      for (size_t i = 0; i < shortb.px.size(); ++i) shortb.px[i] = fullb.px[i] = rng() & 255;
      k.fn(c, fullb.data(), fullb.stride, k.n * k.n);
      // Rows past the short form's rows hold garbage that it must not read.
      alignas(16) int16_t dirty[1024];
      memcpy(dirty, c, sizeof(dirty));
      for (int i = (k.rows == 1 ? 1 : k.rows * k.n); i < k.n * k.n; ++i)
        dirty[i] = static_cast<int16_t>(rng());
      k.fn(dirty, shortb.data(), shortb.stride, k.short_eob);
      ASSERT_EQ(shortb.px, fullb.px) << "n " << k.n << " eob " << k.short_eob;
    }
  }
}

TEST(KernelTransform, TypeSelection) {
  const ScopedKernelTables tables(0);
  struct Case {
    int is_chroma, tx_size, lossless, is_inter, mode, want;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 13, SVAC2_ADST_DCT},  // vertical mode: ADST vertically
      {1, 1, 0, 0, 13, SVAC2_DCT_DCT},   // chroma
      {0, 3, 0, 0, 1, SVAC2_DCT_DCT},    // 32x32
      {0, 0, 1, 0, 1, SVAC2_DCT_DCT},    // lossless
      {0, 1, 0, 1, 1, SVAC2_DCT_DCT},    // inter
      {0, 0, 0, 0, 1, SVAC2_ADST_ADST},  {0, 0, 0, 0, 27, SVAC2_DCT_ADST},
      {0, 2, 0, 0, 20, SVAC2_ADST_ADST}, {0, 2, 0, 0, 8, SVAC2_DCT_DCT},
      {0, 2, 0, 0, 9, SVAC2_ADST_DCT},   {0, 2, 0, 0, 31, SVAC2_DCT_ADST},
      {0, 2, 0, 0, 32, SVAC2_DCT_DCT},
  };
  for (const Case& k : cases)
    EXPECT_EQ(svac2dec_select_tx_type(k.is_chroma, k.tx_size, k.lossless, k.is_inter, 1, k.mode),
              k.want)
        << k.mode;
}

// The dispatcher leaves the coefficient buffer all zero after every block read in the default
// scan, and clears exactly the documented span.
TEST(KernelTransform, DispatchClearsUsedCoefficients) {
  const ScopedKernelTables tables(0);
  struct Case {
    int tx_size, tx_type, eob, cleared;
  };
  const Case cases[] = {{1, SVAC2_ADST_DCT, 5, 64}, {1, SVAC2_DCT_DCT, 5, 32},
                        {1, SVAC2_DCT_DCT, 11, 64}, {3, SVAC2_DCT_DCT, 34, 256},
                        {3, SVAC2_DCT_DCT, 35, 1024}, {0, SVAC2_DCT_DCT, 1, 2},
                        {2, SVAC2_DCT_DCT, 10, 64}, {2, SVAC2_DCT_DCT, 11, 256},
                        {2, SVAC2_ADST_ADST, 3, 256}, {0, SVAC2_DCT_ADST, 5, 16},
                        {3, SVAC2_ADST_DCT, 2, 256}};
  for (const Case& k : cases) {
    alignas(16) int16_t c[1024 + 8];
    for (auto& v : c) v = 1;
    Block b(4 << k.tx_size, 128);
    svac2dec_inverse_transform_run(c, k.tx_size, k.tx_type, 0, b.data(), b.stride, k.eob);
    int zeros = 0;
    while (zeros < 1024 + 8 && c[zeros] == 0) ++zeros;
    EXPECT_EQ(zeros, k.cleared) << k.tx_size << "/" << k.eob;
  }
  // eob 0 writes nothing and clears nothing.
  int16_t c[16] = {500};
  Block b(4, 9);
  svac2dec_inverse_transform_run(c, 0, 0, 0, b.data(), b.stride, 0);
  EXPECT_EQ(c[0], 500);
  EXPECT_EQ(b.at(0, 0), 9);
  // Lossless goes to the Walsh-Hadamard form.
  svac2dec_inverse_transform_run(c, 0, SVAC2_ADST_ADST, 1, b.data(), b.stride, 1);
  Block ref(4, 9);
  int16_t c2[16] = {500};
  svac2dec_iwht4x4_add(c2, ref.data(), ref.stride, 1);
  EXPECT_EQ(b.px, ref.px);
  EXPECT_EQ(c[0], 0);
}
}  // namespace KernelTransformTest_cpp
