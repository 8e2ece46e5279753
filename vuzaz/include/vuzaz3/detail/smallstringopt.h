// Storage policy of the library's string: up to maxSmallString characters live inside the
// object; the last byte of the inline buffer is the control byte (maxSmallString - size
// while inline, magic while the characters live in the inner heap storage).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace Tarvo {
namespace Vuzaz {

// Keeps a string's characters either in its own buffer or in a Storage object built by placement
// new in that same buffer, and switches between the two. The control element at
// buf_[maxSmallString] tells which form is live, so code that builds or destroys the inner Storage
// has to update it in step. Growth past the inline limit fills a temporary Storage first and then
// takes it over through adopt(); resize() to a short length goes back through swap(). Small()
// tells where the characters live, not how many there are: with 31 inline, reserve(100) on 5
// characters leaves those 5 on the heap.
template <class Storage, unsigned int threshold, typename Align = typename Storage::value_type*>
class SmallStringOpt {
public:
    typedef typename Storage::value_type value_type;
    typedef value_type E;
    typedef typename Storage::size_type size_type;
    typedef typename Storage::allocator_type allocator_type;
    typedef E* iterator;
    typedef const E* const_iterator;

    static constexpr size_t temp1 =
        threshold * sizeof(E) > sizeof(Storage) ? threshold * sizeof(E) : sizeof(Storage);
    static constexpr size_t temp2 = temp1 > sizeof(Align) ? temp1 : sizeof(Align);
    // The buffer is at least as large as Storage and Align, so a Storage built in buf_ ends before
    // the control element. With E = char, threshold 31 and a Storage of 24 bytes, this gives 31
    // and magic is 32.
    static constexpr size_t maxSmallString = (temp2 + sizeof(E) - 1) / sizeof(E);
    // One more than the largest free count, so no inline size can produce it.
    static constexpr size_t magic = maxSmallString + 1;

    static_assert(maxSmallString < 127, "the control byte holds the free count");

private:
    union {
        mutable E buf_[maxSmallString + 1];
        Align align_;
    };

    Storage& GetStorage()
    {
        assert(buf_[maxSmallString] == E(magic));
        return *reinterpret_cast<Storage*>(buf_);
    }
    const Storage& GetStorage() const
    {
        assert(buf_[maxSmallString] == E(magic));
        return *reinterpret_cast<const Storage*>(buf_);
    }

    // n must not exceed maxSmallString. With 31 inline characters, 5 stored give 26 and a full
    // buffer gives 0.
    void setSmallSize(size_type n) { buf_[maxSmallString] = E(maxSmallString - n); }

    // Takes over a heap storage (this object must hold no heap storage now).
    void adopt(Storage& s)
    {
        // Building the empty Storage overwrites the inline characters, so callers copy them into s
        // beforehand. The mark must be set before GetStorage(), which asserts it.
        new (buf_) Storage(s.get_allocator());
        buf_[maxSmallString] = E(magic);
        GetStorage().swap(s);
    }

    // Leaves the control element at magic: the caller must refill buf_ or be ending the object, or
    // the storage would be destroyed twice.
    void destroyHeap()
    {
        if (!Small()) {
            GetStorage().~Storage();
        }
    }

public:
    bool Small() const { return buf_[maxSmallString] != E(magic); }

    SmallStringOpt(const SmallStringOpt& s)
    {
        if (s.Small()) {
            std::memcpy(buf_, s.buf_, sizeof(buf_));
        } else {
            new (buf_) Storage(s.GetStorage());
            buf_[maxSmallString] = E(magic);
        }
    }

    explicit SmallStringOpt(const allocator_type& = allocator_type()) : align_()
    {
        setSmallSize(0);
        buf_[0] = E();
    }

    SmallStringOpt(const E* s, size_type len, const allocator_type& a)
    {
        if (len <= maxSmallString) {
            // With len 0 the source is not touched, so s may be null. No terminator is stored;
            // c_str() writes it when asked.
            if (len) {
                std::memmove(buf_, s, len * sizeof(E));
            }
            setSmallSize(len);
        } else {
            new (buf_) Storage(s, len, a);
            buf_[maxSmallString] = E(magic);
        }
    }

    SmallStringOpt(size_type len, E c, const allocator_type& a)
    {
        if (len <= maxSmallString) {
            std::fill(buf_, buf_ + len, c);
            setSmallSize(len);
        } else {
            new (buf_) Storage(len, c, a);
            buf_[maxSmallString] = E(magic);
        }
    }

    SmallStringOpt& operator=(const SmallStringOpt& rhs)
    {
        if (&rhs == this) {
            return *this;
        }
        const size_type rhss = rhs.size();
        // A long source fits in this string's block: keep the block.
        if (rhss > maxSmallString && capacity() > rhss) {
            // This string is on the heap here, as an inline capacity() of maxSmallString cannot
            // exceed rhss. Going from 50 to 40 characters cuts and then copies 40; from 40 to 50
            // overwrites 40 and appends the last 10.
            const size_type s = size();
            if (s >= rhss) {
                resize(rhss, 0);
                std::memcpy(begin(), rhs.begin(), rhss * sizeof(E));
            } else {
                std::memcpy(begin(), rhs.begin(), s * sizeof(E));
                append(rhs.begin() + s, rhs.end());
            }
        } else if (rhs.Small()) {
            destroyHeap();
            std::memcpy(buf_, rhs.buf_, sizeof(buf_));
        } else {
            // The copy is finished before this object changes, so a failed allocation leaves the
            // old contents in place.
            SmallStringOpt copy(rhs);
            swap(copy);
        }
        return *this;
    }

    ~SmallStringOpt() { destroyHeap(); }

    iterator begin() { return Small() ? buf_ : &*GetStorage().begin(); }
    const_iterator begin() const { return Small() ? buf_ : &*GetStorage().begin(); }
    iterator end() { return Small() ? buf_ + maxSmallString - buf_[maxSmallString] : &*GetStorage().end(); }
    const_iterator end() const
    {
        return Small() ? buf_ + maxSmallString - buf_[maxSmallString] : &*GetStorage().end();
    }

    size_type size() const
    {
        assert(!Small() || maxSmallString >= size_t(static_cast<unsigned char>(buf_[maxSmallString])));
        return Small() ? size_type(maxSmallString - buf_[maxSmallString]) : GetStorage().size();
    }

    size_type max_size() const { return Storage::maxCapacity(); }

    size_type capacity() const { return Small() ? size_type(maxSmallString) : GetStorage().capacity(); }

    void reserve(size_type res_arg)
    {
        if (res_arg > max_size()) {
            throw std::length_error("");
        }
        if (Small()) {
            if (res_arg <= maxSmallString) {
                return;
            }
            Storage temp(res_arg, get_allocator());
            temp.append(buf_, buf_ + size());
            adopt(temp);
        } else {
            GetStorage().reserve(res_arg);
        }
        assert(capacity() >= res_arg);
    }

    void append(const E* b, const E* e)
    {
        const size_type sz = static_cast<size_type>(e - b);
        if (Small()) {
            const size_type s = size();
            if (s + sz <= maxSmallString) {
                if (sz) {
                    std::memmove(buf_ + s, b, sz * sizeof(E));
                }
                // The free count falls by what was added: 5 characters plus 10 take it from 26 to
                // 16, which is size 15.
                buf_[maxSmallString] = E(buf_[maxSmallString] - E(sz));
            } else {
                Storage temp(s + sz, get_allocator());
                temp.append(buf_, buf_ + s);
                // Read before adopt() overwrites buf_, so b may point into this string's own
                // inline characters.
                temp.append(b, e);
                adopt(temp);
            }
        } else {
            GetStorage().append(b, e);
        }
    }

    void resize(size_type n, E c)
    {
        if (Small()) {
            if (n > maxSmallString) {
                Storage temp(buf_, size(), get_allocator());
                temp.resize(n, c);
                adopt(temp);
            } else {
                const size_type s = size();
                if (n > s) {
                    std::fill(buf_ + s, buf_ + n, c);
                }
                setSmallSize(n);
            }
        } else {
            if (n > maxSmallString) {
                GetStorage().resize(n, c);
            } else {
                // Back to inline: the heap block is freed.
                assert(capacity() > n);
                // keep is at most n, which fits inline, so newObj needs no heap. A heap string of
                // 5 characters resized to 10 keeps 5 and pads 5; after swap() newObj destroys the
                // old storage.
                const size_type keep = std::min(n, size());
                SmallStringOpt newObj(begin(), keep, get_allocator());
                newObj.resize(n, c);
                swap(newObj);
            }
        }
    }

    void swap(SmallStringOpt& rhs)
    {
        if (Small()) {
            if (rhs.Small()) {
                E tmp[maxSmallString + 1];
                std::memcpy(tmp, rhs.buf_, sizeof(buf_));
                std::memcpy(rhs.buf_, buf_, sizeof(buf_));
                std::memcpy(buf_, tmp, sizeof(buf_));
            } else {
                // temp saves the inline characters with their control element, since the new
                // Storage is built over them. After the swap rhs holds the empty storage, which is
                // destroyed before the saved bytes are copied over it.
                SmallStringOpt temp(*this);
                // this takes rhs's heap block, rhs becomes the inline copy
                new (buf_) Storage(rhs.get_allocator());
                buf_[maxSmallString] = E(magic);
                GetStorage().swap(rhs.GetStorage());
                rhs.GetStorage().~Storage();
                std::memcpy(rhs.buf_, temp.buf_, sizeof(buf_));
            }
        } else {
            if (rhs.Small()) {
                // Turned round so that the inline side runs the case above.
                rhs.swap(*this);
            } else {
                GetStorage().swap(rhs.GetStorage());
            }
        }
    }

    const E* c_str() const
    {
        if (!Small()) {
            return GetStorage().c_str();
        }
        // Allowed in a const method because buf_ is mutable. With 5 characters the terminator goes
        // to buf_[5]; a full buffer has free count 0, so the write lands on the control element
        // and leaves it 0.
        buf_[maxSmallString - buf_[maxSmallString]] = E();
        return buf_;
    }

    // Inline characters need not be terminated here, so callers go by size().
    const E* data() const { return Small() ? buf_ : GetStorage().data(); }

    // No allocator is kept: a default one is handed out.
    allocator_type get_allocator() const { return allocator_type(); }
};

} // namespace Vuzaz
} // namespace Tarvo
