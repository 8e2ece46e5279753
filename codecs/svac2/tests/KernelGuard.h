// Sample buffers whose bytes outside a declared readable window are poisoned under
// AddressSanitizer, so a kernel that reads past its documented limits fails the test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_GUARD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_GUARD_ASAN 1
#endif
#if defined(KERNEL_GUARD_ASAN)
#include <sanitizer/asan_interface.h>
#endif

// A plane of rows x cols bytes (stride = cols) inside a larger allocation; everything outside
// the plane is poisoned.
class GuardedPlane {
 public:
  GuardedPlane(int rows, int cols, int pad = 64)
      : rows_(rows), cols_(cols), pad_(pad), mem_(static_cast<size_t>(rows) * cols + 2 * pad) {
#if defined(KERNEL_GUARD_ASAN)
    ASAN_POISON_MEMORY_REGION(mem_.data(), pad_);
    ASAN_POISON_MEMORY_REGION(mem_.data() + pad_ + size(), pad_);
#endif
  }
  ~GuardedPlane() {
#if defined(KERNEL_GUARD_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(mem_.data(), mem_.size());
#endif
  }
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;

  uint8_t* data() { return mem_.data() + pad_; }
  const uint8_t* data() const { return mem_.data() + pad_; }
  size_t size() const { return static_cast<size_t>(rows_) * cols_; }
  int stride() const { return cols_; }
  uint8_t* at(int r, int c) { return data() + static_cast<size_t>(r) * cols_ + c; }
  std::vector<uint8_t> copy() const { return std::vector<uint8_t>(data(), data() + size()); }
  void assign(const std::vector<uint8_t>& v) { memcpy(data(), v.data(), size()); }

 private:
  int rows_, cols_, pad_;
  std::vector<uint8_t> mem_;
};

#include "svac2dec_dsp.h"

// Installs the kernel tables for a CPU word for the scope of a test and puts back the word they
// were installed for before, so other tests of the binary see the tables they expect.
class ScopedKernelTables {
 public:
  explicit ScopedKernelTables(unsigned cpu_flags) : previous_(svac2dec_installed_cpu_flags()) {
    svac2dec_install_kernels(cpu_flags);
  }
  ~ScopedKernelTables() { svac2dec_install_kernels(previous_); }
  ScopedKernelTables(const ScopedKernelTables&) = delete;
  ScopedKernelTables& operator=(const ScopedKernelTables&) = delete;

 private:
  unsigned previous_;
};
