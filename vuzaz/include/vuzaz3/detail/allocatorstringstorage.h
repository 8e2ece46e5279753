// Heap storage of the library's string: one pointer to a block laid out as
// [end pointer][end-of-capacity pointer][characters...]. A block of capacity 0 is never
// allocated: such storage points at a shared, read-only empty block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Tarvo {
namespace Vuzaz {

// Keeps a string's characters in one heap block, with size and capacity held as pointers inside
// the block and computed by subtraction. Constructors obtain the block through Init and the
// destructor returns it through Free; growth and assignment build a second storage and swap
// pointers, so the old block is released by the temporary. The order buffer_ <= pEnd_ <=
// pEndOfMem_ holds throughout, with room for one more character for the terminator that c_str()
// writes on demand. Changing methods must leave the shared empty block unwritten.
template <typename E, class A = std::allocator<E>>
class AllocatorStringStorage : public A {
public:
    typedef E value_type;
    typedef E* iterator;
    typedef const E* const_iterator;
    typedef A allocator_type;
    typedef typename std::allocator_traits<A>::size_type size_type;

private:
    struct Data {
        E* pEnd_;
        E* pEndOfMem_;
        E buffer_[1];
    };
    typedef typename std::allocator_traits<A>::template rebind_alloc<char> ByteAlloc;

    Data* pData_;

    // The shared empty block. Each module that compiles this header has its own copy, so
    // "capacity 0" (never the address) is what marks it: no allocated block has capacity 0.
    static Data* emptyBlock()
    {
        static Data empty = {nullptr, nullptr, {E()}};
        // Runs once, after the block exists, because the pointers refer to the block's own buffer.
        // With all of them equal, size and capacity both come out as 0.
        static const bool ready = (empty.pEnd_ = empty.pEndOfMem_ = empty.buffer_, true);
        (void)ready;
        return &empty;
    }

    // buffer_[1] is already counted in sizeof(Data), so a block for 10 characters has room for an
    // 11th, the terminator.
    static size_type blockBytes(size_type capacity) { return sizeof(Data) + capacity * sizeof(E); }

    bool isEmptyBlock() const { return pData_->pEndOfMem_ == pData_->buffer_; }

    void Init(size_type size, size_type capacity)
    {
        // Init serves constructors only: it overwrites pData_ without freeing it. If it throws,
        // the destructor does not run, so the unset pointer is never used.
        if (size > capacity) {
            throw std::logic_error("size <= cap");
        }
        if (capacity > maxCapacity()) {
            throw std::length_error("");
        }
        if (capacity == 0) {
            pData_ = emptyBlock();
        } else {
            ByteAlloc alloc(static_cast<const A&>(*this));
            char* raw = std::allocator_traits<ByteAlloc>::allocate(alloc, blockBytes(capacity));
            pData_ = reinterpret_cast<Data*>(raw);
            // The characters stay uninitialised here; a caller that passes a size above 0 must
            // fill them.
            pData_->pEnd_ = pData_->buffer_ + size;
            pData_->pEndOfMem_ = pData_->buffer_ + capacity;
        }
    }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// The empty block is never freed (isEmptyBlock); the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    void Free()
    {
        if (!isEmptyBlock()) {
            ByteAlloc alloc(static_cast<const A&>(*this));
            // The byte count must equal the one used to allocate, which is why pEndOfMem_ is not
            // touched after Init.
            std::allocator_traits<ByteAlloc>::deallocate(
                alloc, reinterpret_cast<char*>(pData_), blockBytes(capacity()));
        }
        pData_ = emptyBlock();
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

public:
    AllocatorStringStorage() : A(), pData_(emptyBlock()) {}
    explicit AllocatorStringStorage(const A& a) : A(a), pData_(emptyBlock()) {}

    // A copy gets a block of exactly the source's size.
    AllocatorStringStorage(const AllocatorStringStorage& rhs) : A(rhs)
    {
        const size_type sz = rhs.size();
        Init(sz, sz);
        if (sz) {
            std::memcpy(pData_->buffer_, rhs.begin(), sz * sizeof(E));
        }
    }

    // The unused int only tells this overload from the plain copy; it keeps the source's spare
    // capacity as well.
    AllocatorStringStorage(const AllocatorStringStorage& rhs, int /*withCapacity*/) : A(rhs)
    {
        const size_type sz = rhs.size();
        Init(sz, rhs.capacity());
        if (sz) {
            std::memcpy(pData_->buffer_, rhs.begin(), sz * sizeof(E));
        }
    }

    AllocatorStringStorage(size_type capacity, const A& a) : A(a) { Init(0, capacity); }

    AllocatorStringStorage(const E* s, size_type len, const A& a) : A(a)
    {
        Init(len, len);
        if (len) {
            std::memcpy(pData_->buffer_, s, len * sizeof(E));
        }
    }

    AllocatorStringStorage(size_type len, E c, const A& a) : A(a)
    {
        Init(len, len);
        std::fill(pData_->buffer_, pData_->buffer_ + len, c);
    }

    AllocatorStringStorage& operator=(const AllocatorStringStorage& rhs)
    {
        // The copy is made before anything changes, so a failed allocation leaves this string as
        // it was, and assigning a string to itself works.
        AllocatorStringStorage tmp(rhs);
        swap(tmp);
        return *this;
    }

    ~AllocatorStringStorage() { Free(); }

    iterator begin() { return pData_->buffer_; }
    const_iterator begin() const { return pData_->buffer_; }
    iterator end() { return pData_->pEnd_; }
    const_iterator end() const { return pData_->pEnd_; }

    size_type size() const { return static_cast<size_type>(pData_->pEnd_ - pData_->buffer_); }
    // The largest capacity whose block size does not overflow.
    static size_type maxCapacity()
    {
        const size_type bytes = std::allocator_traits<ByteAlloc>::max_size(ByteAlloc());
        // Inverts blockBytes: taking off the header before dividing keeps the sum in blockBytes
        // from overflowing.
        return (bytes - sizeof(Data)) / sizeof(E);
    }
    size_type max_size() const { return maxCapacity(); }
    size_type capacity() const { return static_cast<size_type>(pData_->pEndOfMem_ - pData_->buffer_); }

    // Grows to exactly the requested capacity, with no extra margin, and never shrinks.
    void reserve(size_type res_arg)
    {
        if (res_arg <= capacity()) {
            return;
        }
        AllocatorStringStorage newStr(res_arg, get_allocator());
        const size_type sz = size();
        if (sz) {
            std::memcpy(newStr.pData_->buffer_, begin(), sz * sizeof(E));
        }
        newStr.pData_->pEnd_ = newStr.pData_->buffer_ + sz;
        swap(newStr);
    }

    // Appends [b, e); a source inside this string's own characters stays valid across the
    // reallocation.
    void append(const E* b, const E* e)
    {
        const size_type sz = static_cast<size_type>(e - b);
        if (sz == 0) {
            return;
        }
        const size_type needed = size() + sz;
        if (capacity() < needed) {
            const E* const oldBegin = begin();
            const bool aliased = std::less_equal<const E*>()(oldBegin, b) &&
                                 std::less_equal<const E*>()(b, end());
            // The offset is taken before reserve frees the old block. With "abc" at capacity 3,
            // appending its own last two characters gives offset 1, a new block of 5 and the
            // result "abcbc".
            const size_type offset = static_cast<size_type>(b - oldBegin);
            reserve(needed);
            if (aliased) {
                b = begin() + offset;
            }
        }
        std::memmove(pData_->pEnd_, b, sz * sizeof(E));
        pData_->pEnd_ += sz;
    }

    void resize(size_type newSize, E fill)
    {
        reserve(newSize);
        E* const newEnd = begin() + newSize;
        if (newEnd > end()) {
            std::fill(end(), newEnd, fill);
        }
        // The shared block is still in place here only when newSize is 0, and its end pointer is
        // already right. Skipping the write keeps strings in different threads from touching
        // common memory.
        if (!isEmptyBlock()) {
            pData_->pEnd_ = newEnd;
        }
    }

    void swap(AllocatorStringStorage& rhs) { std::swap(pData_, rhs.pData_); }

    // The terminator is written only now, at pEnd_, so data() alone promises none. The shared
    // block already holds a zero character and is left alone.
    const E* c_str() const
    {
        if (!isEmptyBlock()) {
            *pData_->pEnd_ = E();
        }
        return pData_->buffer_;
    }

    const E* data() const { return pData_->buffer_; }

    A get_allocator() const { return *this; }
};

} // namespace Vuzaz
} // namespace Tarvo
