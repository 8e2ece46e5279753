// Helpers of the kernel tests: an 8x8 block ending at a guard page, a sample plane with a
// margin and canaries around it, a privately filled table, seeded random numbers.
#pragma once

#include "dsp.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace svactest {

// An 8x8 block of samples whose last row ends at a page that may not be read.
class GuardedBlock {
public:
    GuardedBlock()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mem_ = static_cast<uint8_t*>(mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_ + 2 * page_, page_, PROT_NONE);
    }
    ~GuardedBlock() { munmap(mem_, 3 * page_); }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    // Start of a block of 8 rows `stride` bytes apart of `bytes`-wide samples.
    uint8_t* block(int32_t stride, int bytes) { return mem_ + 2 * page_ - 7 * size_t(stride) - 8 * bytes; }
    uint8_t* all() { return mem_; }
    size_t size() const { return 2 * page_; }

private:
    size_t page_ = 0;
    uint8_t* mem_ = nullptr;
};

// `bytes` readable bytes between two inaccessible pages; start() places them against the
// page at the back (or at the front).
class GuardedBytes {
public:
    explicit GuardedBytes(size_t bytes, bool back = false)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page_ - 1) / page_ * page_;
        mem_ = static_cast<uint8_t*>(
            mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_, page_, PROT_NONE);
        mprotect(mem_ + page_ + size_, page_, PROT_NONE);
        start_ = back ? mem_ + page_ + size_ - bytes : mem_ + page_;
    }
    ~GuardedBytes() { munmap(mem_, size_ + 2 * page_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* start() { return start_; }
    // The whole readable area (whole pages).
    uint8_t* begin() { return mem_ + page_; }
    uint8_t* end() { return mem_ + page_ + size_; }
    void randomise(std::mt19937& rng)
    {
        for (uint8_t* p = begin(); p != end(); ++p)
            *p = static_cast<uint8_t>(rng());
    }

private:
    size_t page_ = 0;
    size_t size_ = 0;
    uint8_t* mem_ = nullptr;
    uint8_t* start_ = nullptr;
};

// A plane of w x h samples of 8 bits (one byte each) or more (two bytes each), inside
// a margin of `margin` samples on every side, rows `stride` bytes apart. Samples in the
// margin hold a canary value so that writes outside the block are seen.
class Plane {
public:
    Plane(int w, int h, int bitdepth, int margin = 8, int extra_stride = 0)
        : w_(w), h_(h), bytes_(bitdepth > 8 ? 2 : 1), margin_(margin)
    {
        stride_ = (w + 2 * margin) * bytes_ + extra_stride;
        mem_.assign(static_cast<size_t>(stride_) * (h + 2 * margin) + 64, 0);
        fill_all(canary());
    }

    int width() const { return w_; }
    int height() const { return h_; }
    int32_t stride() const { return stride_; }
    int canary() const { return bytes_ == 1 ? 0xA5 : 0xBEEF; }

    // Address of sample (x, y); x and y may reach into the margin.
    uint8_t* at(int x, int y)
    {
        return base() + static_cast<ptrdiff_t>(y + margin_) * stride_ + static_cast<ptrdiff_t>(x + margin_) * bytes_;
    }

    int get(int x, int y)
    {
        const uint8_t* p = at(x, y);
        if (bytes_ == 1)
            return *p;
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }

    void set(int x, int y, int v)
    {
        uint8_t* p = at(x, y);
        if (bytes_ == 1) {
            *p = static_cast<uint8_t>(v);
        } else {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(p, &s, 2);
        }
    }

    // Sets every sample, margin included.
    void fill_all(int v)
    {
        for (int y = -margin_; y < h_ + margin_; ++y)
            for (int x = -margin_; x < w_ + margin_; ++x)
                set(x, y, v);
    }

    // True when every margin sample still holds the canary.
    bool margin_intact()
    {
        for (int y = -margin_; y < h_ + margin_; ++y)
            for (int x = -margin_; x < w_ + margin_; ++x) {
                const bool inside = x >= 0 && x < w_ && y >= 0 && y < h_;
                if (!inside && get(x, y) != canary())
                    return false;
            }
        return true;
    }

private:
    uint8_t* base()
    {
        // 32-byte aligned start inside the vector.
        const uintptr_t p = reinterpret_cast<uintptr_t>(mem_.data());
        return mem_.data() + ((32 - (p & 31)) & 31);
    }

    int w_;
    int h_;
    int bytes_;
    int margin_;
    int32_t stride_;
    std::vector<uint8_t> mem_;
};

// Neighbour array of 25 samples of the given depth, stored as the kernels read it.
class Neighbours {
public:
    explicit Neighbours(int bitdepth) : bytes_(bitdepth > 8 ? 2 : 1), mem_(25 * 2 + 32, 0) {}

    void set(int i, int v)
    {
        if (bytes_ == 1) {
            mem_[i] = static_cast<uint8_t>(v);
        } else {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(&mem_[2 * i], &s, 2);
        }
        vals_[i] = v;
    }
    const uint8_t* data() const { return mem_.data(); }
    const int* values() const { return vals_; }

private:
    int bytes_;
    std::vector<uint8_t> mem_;
    int vals_[25] = {};
};

inline SVAC_Dsp portable_table()
{
    SVAC_Dsp dsp{};
    svac_dsp_install(&dsp, 0);
    return dsp;
}

inline int row_of(int bitdepth)
{
    return bitdepth - 8;
}

} // namespace svactest
