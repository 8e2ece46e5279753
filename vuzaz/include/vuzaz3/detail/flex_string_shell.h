// The shell of the library's string: the interface of the standard string class over a
// storage policy (see smallstringopt.h and allocatorstringstorage.h).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace Tarvo {
namespace Vuzaz {

// Implements the standard string interface on top of a privately inherited storage policy, which
// owns the memory; this layer adds position checks, clamping of counts, protection against
// overlapping sources and the moving of characters. Insertions and replacements meet in
// replaceChecked, which validates and then hands over to replaceRaw, while appending from a source
// range ends in Storage::append. Searches and comparisons run on a string_view over the current
// characters. Pointers, iterators and views into a string must be taken again after a change,
// since the storage may move the characters.
template <typename E, class T, class A, class Storage>
class flex_string_shell : private Storage {
public:
    typedef T traits_type;
    typedef typename traits_type::char_type value_type;
    typedef A allocator_type;
    typedef typename std::allocator_traits<A>::size_type size_type;
    typedef typename std::allocator_traits<A>::difference_type difference_type;
    typedef value_type& reference;
    typedef const value_type& const_reference;
    typedef value_type* pointer;
    typedef const value_type* const_pointer;
    typedef E* iterator;
    typedef const E* const_iterator;
    typedef std::reverse_iterator<iterator> reverse_iterator;
    typedef std::reverse_iterator<const_iterator> const_reverse_iterator;

    static const size_type npos = size_type(-1);

private:
    static size_type Min(size_type a, size_type b) { return a < b ? a : b; }

    // True when a non-empty range lies wholly inside this string. std::less_equal is used because
    // it orders pointers from unrelated blocks too, where the built-in operator gives no
    // guarantee.
    bool IsAliasedRange(const E* b, const E* e) const
    {
        const E* mb = begin();
        const E* me = end();
        return std::less_equal<const E*>()(mb, b) && std::less_equal<const E*>()(e, me) && b != e;
    }

    // A position equal to size() is accepted, since inserting at the end or taking an empty tail
    // is legal; at() is stricter and refuses it.
    void checkPos(size_type pos) const
    {
        if (pos > size()) {
            throw std::out_of_range("");
        }
    }

    // Replaces n1 characters at pos by [s, s + n2); s must not lie in this string.
    void replaceRaw(size_type pos, size_type n1, const E* s, size_type n2)
    {
        // Relies on pos + n1 <= size(), which replaceChecked ensures; otherwise the unsigned
        // subtraction for the tail would wrap.
        const size_type oldSize = size();
        const size_type tail = oldSize - pos - n1;
        if (n2 > n1) {
            // Growth keeps the string's block: only a block too small is replaced, by one of
            // exactly the new size. The string grows by appending, never by resizing, which
            // would bring a heap string of 31 characters or fewer back inline.
            const size_type grow = n2 - n1;
            // One reservation for the whole growth keeps the chunked appends below from
            // reallocating each time.
            if (Storage::capacity() - oldSize < grow) Storage::reserve(oldSize + grow);
            static constexpr E kFill[64] = {};
            // Appends filler in pieces of at most 64 characters, so a growth of 100 takes 64 and
            // then 36. The filler only moves the end; the next steps overwrite the gap.
            for (size_type left = grow; left > 0;) {
                const size_type k = Min(left, size_type(64));
                Storage::append(kFill, kFill + k);
                left -= k;
            }
            // begin() is read after the growth because the block may have changed. Replacing 2
            // characters at 1 of "abcdef" by "WXYZ" grows it by 2, moves "def" from 3 to 5 and
            // then writes the four, giving "aWXYZdef". The tail must move first, or the copy would
            // overwrite it.
            E* b = begin();
            traits_type::move(b + pos + n2, b + pos + n1, tail);
            traits_type::copy(b + pos, s, n2);
        } else {
            E* b = begin();
            if (n2) {
                // Here the new text is no longer than the old, so writing it first cannot reach
                // the tail. Replacing 4 characters at 1 of "abcdef" by "X" writes X at 1, moves
                // "f" to 2 and cuts the size to 3: "aXf".
                traits_type::copy(b + pos, s, n2);
            }
            traits_type::move(b + pos + n2, b + pos + n1, tail);
            // Only a string that shrinks is resized (an empty insertion changes nothing).
            if (n1 > n2) Storage::resize(oldSize - (n1 - n2), E());
        }
    }

    // Throws when pos is past the end, but only shortens n1 when it is too large, so npos means
    // "up to the end".
    void replaceChecked(size_type pos, size_type n1, const E* s, size_type n2)
    {
        checkPos(pos);
        n1 = Min(n1, size() - pos);
        if (n2 && IsAliasedRange(s, s + n2)) {
            // A source inside this string would be shifted or freed while it is being read, so it
            // is copied out first.
            const flex_string_shell temp(s, n2);
            replaceRaw(pos, n1, temp.data(), n2);
        } else {
            replaceRaw(pos, n1, s, n2);
        }
    }

public:
    // construction
    explicit flex_string_shell(const A& a = A()) : Storage(a) {}
    flex_string_shell(const flex_string_shell& str) : Storage(str) {}
    flex_string_shell(const flex_string_shell& str, size_type pos, size_type n = npos, const A& a = A())
        : Storage(a)
    {
        str.checkPos(pos);
        assign(str.data() + pos, Min(n, str.size() - pos));
    }
    // A null pointer gives an empty string; its length is never measured.
    flex_string_shell(const value_type* s, const A& a = A())
        : Storage(s, s ? traits_type::length(s) : 0, a)
    {
    }
    flex_string_shell(const value_type* s, size_type n, const A& a = A()) : Storage(s, n, a) {}
    flex_string_shell(size_type n, value_type c, const A& a = A()) : Storage(n, c, a) {}
    // Integral types are excluded so that a call with two equal integer types, such as (3, 65),
    // means a count and a character. Characters are added singly because an input iterator can be
    // walked only once, so the length cannot be measured beforehand.
    template <class InputIterator,
              class = std::enable_if_t<!std::is_integral<InputIterator>::value>>
    flex_string_shell(InputIterator first, InputIterator last, const A& a = A()) : Storage(a)
    {
        for (; first != last; ++first) {
            push_back(*first);
        }
    }
    explicit flex_string_shell(std::basic_string_view<E, T> sv, const A& a = A())
        : Storage(sv.data(), sv.size(), a)
    {
    }
    ~flex_string_shell() = default;

    // Going through a Storage reference selects the policy's own assignment, which decides how the
    // characters are copied.
    flex_string_shell& operator=(const flex_string_shell& str)
    {
        Storage& s = *this;
        s = str;
        return *this;
    }
    // Null empties the string, as assign(s) treats it as length 0.
    flex_string_shell& operator=(const value_type* s) { return assign(s); }
    flex_string_shell& operator=(value_type c) { return assign(size_type(1), c); }

    // iterators
    iterator begin() { return Storage::begin(); }
    const_iterator begin() const { return Storage::begin(); }
    iterator end() { return Storage::end(); }
    const_iterator end() const { return Storage::end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // capacity
    size_type size() const { return Storage::size(); }
    size_type length() const { return size(); }
    size_type max_size() const { return Storage::max_size(); }
    // c fills only the added positions; existing characters keep their values.
    void resize(size_type n, value_type c) { Storage::resize(n, c); }
    void resize(size_type n) { resize(n, value_type()); }
    size_type capacity() const { return Storage::capacity(); }
    void reserve(size_type res_arg = 0) { Storage::reserve(res_arg); }
    void clear() { resize(0); }
    bool empty() const { return size() == 0; }
    // Compiled only when called, so a storage without Small(), such as AllocatorStringStorage,
    // still works as long as nobody asks.
    bool isSmall() const { return Storage::Small(); }

    // element access
    const_reference operator[](size_type pos) const { return *(begin() + pos); }
    // No range check, unlike at(); the caller must keep pos valid.
    reference operator[](size_type pos) { return *(begin() + pos); }
    const_reference at(size_type n) const
    {
        if (n >= size()) {
            throw std::out_of_range("");
        }
        return (*this)[n];
    }
    reference at(size_type n)
    {
        if (n >= size()) {
            throw std::out_of_range("");
        }
        return (*this)[n];
    }
    reference front() { return *begin(); }
    const_reference front() const { return *begin(); }
    reference back() { return *(end() - 1); }
    const_reference back() const { return *(end() - 1); }

    // modifiers
    flex_string_shell& operator+=(const flex_string_shell& str) { return append(str); }
    flex_string_shell& operator+=(const value_type* s) { return append(s); }
    flex_string_shell& operator+=(value_type c)
    {
        push_back(c);
        return *this;
    }

    flex_string_shell& append(const flex_string_shell& str) { return append(str.data(), str.size()); }
    // pos is checked against str, not this string, and n is cut to what str has left after it.
    flex_string_shell& append(const flex_string_shell& str, size_type pos, size_type n)
    {
        str.checkPos(pos);
        return append(str.data() + pos, Min(n, str.size() - pos));
    }
    // str may be this very string, as in s.append(s), so the storage has to keep a source inside
    // its own characters readable while it reallocates.
    flex_string_shell& append(const value_type* s, size_type n)
    {
        Storage::append(s, s + n);
        return *this;
    }
    flex_string_shell& append(const value_type* s) { return append(s, traits_type::length(s)); }
    // Resizing does the filling: 3 characters plus append(2, 'x') is resize(5, 'x').
    flex_string_shell& append(size_type n, value_type c)
    {
        resize(size() + n, c);
        return *this;
    }
    template <class InputIterator,
              class = std::enable_if_t<!std::is_integral<InputIterator>::value>>
    flex_string_shell& append(InputIterator first, InputIterator last)
    {
        // Collecting the range first lets the iterators point into this string, whose characters
        // may move during the append.
        const flex_string_shell temp(first, last);
        return append(temp.data(), temp.size());
    }
    void push_back(value_type c)
    {
        // The storage takes a range, so the single character is given an address of its own
        // outside the string's block.
        const value_type ch = c;
        Storage::append(&ch, &ch + 1);
    }
    // The string must not be empty: size() - 1 would wrap to the largest size_type.
    void pop_back() { resize(size() - 1); }

    flex_string_shell& assign(const flex_string_shell& str)
    {
        if (&str != this) {
            *this = str;
        }
        return *this;
    }
    flex_string_shell& assign(const flex_string_shell& str, size_type pos, size_type n)
    {
        str.checkPos(pos);
        return assign(str.data() + pos, Min(n, str.size() - pos));
    }
    // Reuses the characters already in place as far as they go instead of starting from an empty
    // string. Null is accepted when n is 0.
    flex_string_shell& assign(const value_type* s, size_type n)
    {
        if (n && IsAliasedRange(s, s + n)) {
            // The temporary lies outside this string, so the nested call takes one of the branches
            // below and the recursion ends there.
            const flex_string_shell temp(s, n);
            return assign(temp.data(), n);
        }
        if (size() >= n) {
            traits_type::move(begin(), s, n);
            resize(n);
        } else {
            const size_type sz = size();
            // Overwrites what is there and appends only the rest: assigning "hello" to "abc"
            // copies "hel" over it and then appends "lo".
            traits_type::copy(begin(), s, sz);
            append(s + sz, n - sz);
        }
        return *this;
    }
    flex_string_shell& assign(const value_type* s) { return assign(s, s ? traits_type::length(s) : 0); }
    flex_string_shell& assign(size_type n, value_type c)
    {
        resize(n, c);
        // resize has filled only the positions it added, so the older ones are set here.
        std::fill(begin(), end(), c);
        return *this;
    }
    template <class InputIterator,
              class = std::enable_if_t<!std::is_integral<InputIterator>::value>>
    flex_string_shell& assign(InputIterator first, InputIterator last)
    {
        // The temporary protects a range that reads from this string while it is being
        // overwritten.
        const flex_string_shell temp(first, last);
        return assign(temp.data(), temp.size());
    }

    flex_string_shell& insert(size_type pos, const flex_string_shell& str)
    {
        return insert(pos, str.data(), str.size());
    }
    flex_string_shell& insert(size_type pos1, const flex_string_shell& str, size_type pos2, size_type n)
    {
        str.checkPos(pos2);
        return insert(pos1, str.data() + pos2, Min(n, str.size() - pos2));
    }
    // An insertion is a replacement of 0 characters, so it shares the position check and the
    // handling of overlapping sources.
    flex_string_shell& insert(size_type pos, const value_type* s, size_type n)
    {
        replaceChecked(pos, 0, s, n);
        return *this;
    }
    flex_string_shell& insert(size_type pos, const value_type* s)
    {
        return insert(pos, s, traits_type::length(s));
    }
    flex_string_shell& insert(size_type pos, size_type n, value_type c)
    {
        const flex_string_shell temp(n, c);
        return insert(pos, temp.data(), n);
    }
    iterator insert(const_iterator p, value_type c)
    {
        // The position is kept as an index because the insertion may move the characters and leave
        // p dangling; the returned iterator is built from the new begin().
        const size_type pos = static_cast<size_type>(p - begin());
        insert(pos, &c, 1);
        return begin() + pos;
    }

    // With both defaults it removes everything. n is cut to the characters after pos, so only a
    // pos past the end throws.
    flex_string_shell& erase(size_type pos = 0, size_type n = npos)
    {
        checkPos(pos);
        n = Min(n, size() - pos);
        E* b = begin();
        // Closes the gap before cutting the end: erase(1, 2) on "abcdef" moves "def" to position 1
        // and resizes to 4, leaving "adef".
        traits_type::move(b + pos, b + pos + n, size() - pos - n);
        resize(size() - n);
        return *this;
    }
    iterator erase(iterator position)
    {
        const size_type pos = static_cast<size_type>(position - begin());
        // At end() the count is cut to 0 and nothing is removed.
        erase(pos, 1);
        return begin() + pos;
    }
    iterator erase(iterator first, iterator last)
    {
        const size_type pos = static_cast<size_type>(first - begin());
        erase(pos, static_cast<size_type>(last - first));
        // Shrinking can also move the characters, as a storage may bring a short string back
        // inline, so first is not reused.
        return begin() + pos;
    }

    flex_string_shell& replace(size_type pos1, size_type n1, const flex_string_shell& str)
    {
        replaceChecked(pos1, n1, str.data(), str.size());
        return *this;
    }
    // Both pairs are treated alike: a position past its own string's end throws, and a count that
    // is too large is shortened.
    flex_string_shell& replace(size_type pos1, size_type n1, const flex_string_shell& str,
                               size_type pos2, size_type n2)
    {
        str.checkPos(pos2);
        replaceChecked(pos1, n1, str.data() + pos2, Min(n2, str.size() - pos2));
        return *this;
    }
    flex_string_shell& replace(size_type pos, size_type n1, const value_type* s, size_type n2)
    {
        replaceChecked(pos, n1, s, n2);
        return *this;
    }
    flex_string_shell& replace(size_type pos, size_type n1, const value_type* s)
    {
        return replace(pos, n1, s, traits_type::length(s));
    }
    flex_string_shell& replace(size_type pos, size_type n1, size_type n2, value_type c)
    {
        // Building the run of characters first lets this overload use the same path as the others;
        // n2 of 0 simply removes n1 characters.
        const flex_string_shell temp(n2, c);
        return replace(pos, n1, temp.data(), n2);
    }
    flex_string_shell& replace(iterator i1, iterator i2, const flex_string_shell& str)
    {
        // The iterators become a position and a count before anything changes. Both must belong to
        // this string, with i1 not after i2.
        return replace(static_cast<size_type>(i1 - begin()), static_cast<size_type>(i2 - i1), str);
    }
    flex_string_shell& replace(iterator i1, iterator i2, const value_type* s)
    {
        return replace(static_cast<size_type>(i1 - begin()), static_cast<size_type>(i2 - i1), s);
    }

    // Writes no terminator; the return value tells how many characters were written, at most
    // size() - pos.
    size_type copy(value_type* s, size_type n, size_type pos = 0) const
    {
        checkPos(pos);
        n = Min(n, size() - pos);
        traits_type::copy(s, data() + pos, n);
        return n;
    }

    void swap(flex_string_shell& rhs) { Storage::swap(rhs); }

    // string operations
    const value_type* c_str() const { return Storage::c_str(); }
    // Use with size(): unlike c_str(), it is not asked to terminate the text, and with the heap
    // storage the character after the last one may be anything.
    const value_type* data() const { return Storage::data(); }
    allocator_type get_allocator() const { return allocator_type(); }
    // The view borrows the characters, so it must not outlive the string or its next change.
    operator std::basic_string_view<E, T>() const noexcept
    {
        return std::basic_string_view<E, T>(data(), size());
    }
    // Copies by length, so embedded zero characters are kept.
    std::basic_string<E, T> toStdString() const { return std::basic_string<E, T>(data(), size()); }

private:
    // The searches and comparisons below all go through this view, so they allocate nothing and
    // see embedded zero characters.
    std::basic_string_view<E, T> view() const { return std::basic_string_view<E, T>(data(), size()); }

public:
    // A start past the end is no error for the searches: they report npos, where substr or compare
    // would throw.
    size_type find(const flex_string_shell& str, size_type pos = 0) const { return view().find(str.view(), pos); }
    size_type find(const value_type* s, size_type pos, size_type n) const { return view().find(s, pos, n); }
    size_type find(const value_type* s, size_type pos = 0) const { return view().find(s, pos); }
    size_type find(value_type c, size_type pos = 0) const { return view().find(c, pos); }
    // Backward searches take pos as the last position at which a match may start, so the default
    // npos covers the whole string.
    size_type rfind(const flex_string_shell& str, size_type pos = npos) const { return view().rfind(str.view(), pos); }
    size_type rfind(const value_type* s, size_type pos, size_type n) const { return view().rfind(s, pos, n); }
    size_type rfind(const value_type* s, size_type pos = npos) const { return view().rfind(s, pos); }
    size_type rfind(value_type c, size_type pos = npos) const { return view().rfind(c, pos); }
    // Here str is a set of characters, not a sequence: in "a=b;c" the set ";=" is first met at 1
    // and, with find_last_of, last met at 3.
    size_type find_first_of(const flex_string_shell& str, size_type pos = 0) const { return view().find_first_of(str.view(), pos); }
    size_type find_first_of(const value_type* s, size_type pos, size_type n) const { return view().find_first_of(s, pos, n); }
    size_type find_first_of(const value_type* s, size_type pos = 0) const { return view().find_first_of(s, pos); }
    size_type find_first_of(value_type c, size_type pos = 0) const { return view().find_first_of(c, pos); }
    size_type find_last_of(const flex_string_shell& str, size_type pos = npos) const { return view().find_last_of(str.view(), pos); }
    size_type find_last_of(const value_type* s, size_type pos, size_type n) const { return view().find_last_of(s, pos, n); }
    size_type find_last_of(const value_type* s, size_type pos = npos) const { return view().find_last_of(s, pos); }
    size_type find_last_of(value_type c, size_type pos = npos) const { return view().find_last_of(c, pos); }
    size_type find_first_not_of(const flex_string_shell& str, size_type pos = 0) const { return view().find_first_not_of(str.view(), pos); }
    size_type find_first_not_of(const value_type* s, size_type pos, size_type n) const { return view().find_first_not_of(s, pos, n); }
    size_type find_first_not_of(const value_type* s, size_type pos = 0) const { return view().find_first_not_of(s, pos); }
    size_type find_first_not_of(value_type c, size_type pos = 0) const { return view().find_first_not_of(c, pos); }
    size_type find_last_not_of(const flex_string_shell& str, size_type pos = npos) const { return view().find_last_not_of(str.view(), pos); }
    size_type find_last_not_of(const value_type* s, size_type pos, size_type n) const { return view().find_last_not_of(s, pos, n); }
    size_type find_last_not_of(const value_type* s, size_type pos = npos) const { return view().find_last_not_of(s, pos); }
    size_type find_last_not_of(value_type c, size_type pos = npos) const { return view().find_last_not_of(c, pos); }

    // A pos equal to size() yields an empty string. "hello" with pos 3 and n 10 has n cut to 2 and
    // gives "lo".
    flex_string_shell substr(size_type pos = 0, size_type n = npos) const
    {
        checkPos(pos);
        return flex_string_shell(data() + pos, Min(n, size() - pos));
    }

    int compare(const flex_string_shell& str) const { return view().compare(str.view()); }
    // Only the part of this string from pos1 is compared, at most n1 characters, against the whole
    // of str.
    int compare(size_type pos1, size_type n1, const flex_string_shell& str) const
    {
        checkPos(pos1);
        return view().compare(pos1, n1, str.view());
    }
    // s is measured up to its first zero character, so a string holding an embedded zero compares
    // greater than the text before that zero.
    int compare(const value_type* s) const { return view().compare(s); }
    int compare(size_type pos1, size_type n1, const value_type* s) const
    {
        checkPos(pos1);
        return view().compare(pos1, n1, s);
    }
};

// Out-of-class definition of the constant, needed when npos is bound to a reference or has its
// address taken.
template <typename E, class T, class A, class S>
const typename flex_string_shell<E, T, A, S>::size_type flex_string_shell<E, T, A, S>::npos;

// operator+
template <typename E, class T, class A, class S>
flex_string_shell<E, T, A, S> operator+(const flex_string_shell<E, T, A, S>& lhs,
                                        const flex_string_shell<E, T, A, S>& rhs)
{
    flex_string_shell<E, T, A, S> result;
    // Reserving the full length first means the two appends need no further growth.
    result.reserve(lhs.size() + rhs.size());
    result.append(lhs).append(rhs);
    return result;
}

template <typename E, class T, class A, class S>
flex_string_shell<E, T, A, S> operator+(const flex_string_shell<E, T, A, S>& lhs, const E* rhs)
{
    flex_string_shell<E, T, A, S> result;
    // Measured once and used for both the reservation and the append; rhs must be a terminated
    // string, not null.
    const typename flex_string_shell<E, T, A, S>::size_type len = T::length(rhs);
    result.reserve(lhs.size() + len);
    result.append(lhs).append(rhs, len);
    return result;
}

template <typename E, class T, class A, class S>
flex_string_shell<E, T, A, S> operator+(const E* lhs, const flex_string_shell<E, T, A, S>& rhs)
{
    flex_string_shell<E, T, A, S> result;
    // The length is passed on to append so that lhs is not scanned twice.
    const typename flex_string_shell<E, T, A, S>::size_type len = T::length(lhs);
    result.reserve(len + rhs.size());
    result.append(lhs, len).append(rhs);
    return result;
}

template <typename E, class T, class A, class S>
flex_string_shell<E, T, A, S> operator+(const flex_string_shell<E, T, A, S>& lhs, E rhs)
{
    flex_string_shell<E, T, A, S> result(lhs);
    // A copy in heap storage is sized exactly to lhs, so there this append has to enlarge the
    // block.
    result.push_back(rhs);
    return result;
}

// comparison: byte-wise through the traits
#define VUZAZ_FLEX_CMP(op)                                                                      \
    template <typename E, class T, class A, class S>                                          \
    bool operator op(const flex_string_shell<E, T, A, S>& lhs, const flex_string_shell<E, T, A, S>& rhs) \
    {                                                                                         \
        return lhs.compare(rhs) op 0;                                                         \
    }                                                                                         \
    template <typename E, class T, class A, class S>                                          \
    bool operator op(const flex_string_shell<E, T, A, S>& lhs, const E* rhs)                  \
    {                                                                                         \
        return lhs.compare(rhs) op 0;                                                         \
    }                                                                                         \
    template <typename E, class T, class A, class S>                                          \
    bool operator op(const E* lhs, const flex_string_shell<E, T, A, S>& rhs)                  \
    {                                                                                         \
        return 0 op rhs.compare(lhs);                                                         \
    }
// Each line defines three overloads, since template deduction would not convert a plain pointer to
// a string. With the pointer on the left the result is compared from the other side: for "a" < s
// with s holding "b", s.compare("a") is positive and 0 < positive is true.
VUZAZ_FLEX_CMP(==)
VUZAZ_FLEX_CMP(!=)
VUZAZ_FLEX_CMP(<)
VUZAZ_FLEX_CMP(>)
VUZAZ_FLEX_CMP(<=)
VUZAZ_FLEX_CMP(>=)
#undef VUZAZ_FLEX_CMP

template <typename E, class T, class A, class S>
void swap(flex_string_shell<E, T, A, S>& lhs, flex_string_shell<E, T, A, S>& rhs)
{
    lhs.swap(rhs);
}

// Prints by length through a view, so embedded zero characters come out too and no terminator is
// needed.
template <typename E, class T, class A, class S>
std::basic_ostream<E, T>& operator<<(std::basic_ostream<E, T>& os, const flex_string_shell<E, T, A, S>& str)
{
    return os << std::basic_string_view<E, T>(str.data(), str.size());
}

} // namespace Vuzaz
} // namespace Tarvo
