// Input reader of the portable-against-vector kernel fuzz targets: parameters first, then
// sample data; a short input repeats its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// Turns the fuzzer's bytes into parameters and samples. Each draw goes through byte(), which
// advances one shared position, so the order of the calls decides which value each one gets.
class KernelFuzzInput {
 public:
  KernelFuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t byte() {
    if (size_ == 0) return 0;
    const uint8_t b = data_[pos_ % size_];
    ++pos_;
    return b;
  }
  int16_t word() { return static_cast<int16_t>(byte() | (byte() << 8)); }
  // Needs hi >= lo, since hi = lo - 1 would make the modulus zero. A draw of 75 in range(1, 70)
  // gives 1 + 75 % 70 = 6.
  int range(int lo, int hi) { return lo + static_cast<int>((byte() | (byte() << 8)) % (hi - lo + 1)); }
  void fill(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline bool kernel_fuzz_have_vector() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("sse4.2");
#else
  return false;
#endif
}

#define KERNEL_FUZZ_CHECK(cond) \
  do {                          \
    if (!(cond)) abort();       \
  } while (0)
