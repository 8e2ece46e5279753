// Reference-counted shared pointer of the foundation library. Header only: every library
// that hands out data objects compiles it itself. The use count lives in a control block
// and changes only by atomic increment and decrement, so copies may live on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <typeinfo>
#include <utility>

namespace Tarvo {
namespace Memory {
namespace Detail {

// Control block: owns the pointee and the use count (starts at 1).
class sp_counted_base {
public:
    sp_counted_base() : m_useCount(1) {}
    virtual ~sp_counted_base() {}

    // Destroys the pointee.
    virtual void dispose() = 0;
    // Deletes the control block itself.
    virtual void destroy() { delete this; }
    // The deleter of the requested type, or null.
    virtual void* get_deleter(const std::type_info& type) = 0;

    void add_ref() { m_useCount.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        if (m_useCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            dispose();
            destroy();
        }
    }
    int32_t use_count() const { return m_useCount.load(std::memory_order_acquire); }

private:
    sp_counted_base(const sp_counted_base&) = delete;
    sp_counted_base& operator=(const sp_counted_base&) = delete;
    std::atomic<int32_t> m_useCount;
};

// Owns a plain pointer, destroyed with delete; it has no deleter to return.
template <class T>
class sp_counted_impl_p : public sp_counted_base {
public:
    explicit sp_counted_impl_p(T* p) : m_ptr(p) {}
    void dispose() override { delete m_ptr; }
    void* get_deleter(const std::type_info&) override { return nullptr; }

private:
    T* m_ptr;
};

// Owns a pointer and a deleter object through which the pointee is destroyed.
template <class P, class D>
class sp_counted_impl_pd : public sp_counted_base {
public:
    sp_counted_impl_pd(P p, D d) : m_ptr(p), m_deleter(std::move(d)) {}
    void dispose() override { m_deleter(m_ptr); }
    void* get_deleter(const std::type_info& type) override
    {
        return type == typeid(D) ? static_cast<void*>(&m_deleter) : nullptr;
    }

private:
    P m_ptr;
    D m_deleter;
};

} // namespace Detail

// Deleter for objects made with new[].
template <class T>
struct XArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};

template <class T>
class TSharedPtr {
public:
    typedef T element_type;

    TSharedPtr() : m_ptr(nullptr), m_count(nullptr) {}

    // Takes ownership of a newly made object; a null pointer gives an empty pointer. When
    // no control block can be had the object is deleted and the pointer stays empty.
    template <class Y>
    explicit TSharedPtr(Y* p) : m_ptr(nullptr), m_count(nullptr)
    {
        if (!p)
            return;
        Detail::sp_counted_base* count = new (std::nothrow) Detail::sp_counted_impl_p<Y>(p);
        if (!count) {
            delete p;
            return;
        }
        m_ptr = p;
        m_count = count;
    }

    // Takes ownership with a deleter, called with the pointer when the last copy goes (or at
    // once when no control block can be had).
    template <class Y, class D>
    TSharedPtr(Y* p, D d) : m_ptr(nullptr), m_count(nullptr)
    {
        Detail::sp_counted_base* count = new (std::nothrow) Detail::sp_counted_impl_pd<Y*, D>(p, d);
        if (!count) {
            d(p);
            return;
        }
        m_ptr = p;
        m_count = count;
    }

    TSharedPtr(const TSharedPtr& other) : m_ptr(other.m_ptr), m_count(other.m_count)
    {
        if (m_count)
            m_count->add_ref();
    }

    template <class Y>
    TSharedPtr(const TSharedPtr<Y>& other) : m_ptr(other.m_ptr), m_count(other.m_count)
    {
        if (m_count)
            m_count->add_ref();
    }

    TSharedPtr(TSharedPtr&& other) noexcept : m_ptr(other.m_ptr), m_count(other.m_count)
    {
        other.m_ptr = nullptr;
        other.m_count = nullptr;
    }

    ~TSharedPtr()
    {
        if (m_count)
            m_count->release();
    }

    TSharedPtr& operator=(const TSharedPtr& other)
    {
        if (m_count != other.m_count) {
            if (other.m_count)
                other.m_count->add_ref();
            Detail::sp_counted_base* old = m_count;
            m_count = other.m_count;
            m_ptr = other.m_ptr;
            if (old)
                old->release();
        } else {
            m_ptr = other.m_ptr;
        }
        return *this;
    }

    template <class Y>
    TSharedPtr& operator=(const TSharedPtr<Y>& other)
    {
        TSharedPtr(other).swap(*this);
        return *this;
    }

    TSharedPtr& operator=(TSharedPtr&& other) noexcept
    {
        if (this != &other)
            TSharedPtr(std::move(other)).swap(*this);
        return *this;
    }

    void reset() { TSharedPtr().swap(*this); }

    template <class Y>
    void reset(Y* p)
    {
        TSharedPtr(p).swap(*this);
    }

    template <class Y, class D>
    void reset(Y* p, D d)
    {
        TSharedPtr(p, d).swap(*this);
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    bool operator!() const { return m_ptr == nullptr; }

    long use_count() const { return m_count ? m_count->use_count() : 0; }
    bool unique() const { return use_count() == 1; }

    void swap(TSharedPtr& other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        std::swap(m_count, other.m_count);
    }

    // The deleter of type D held by the control block, or null.
    template <class D>
    D* get_deleter() const
    {
        return m_count ? static_cast<D*>(m_count->get_deleter(typeid(D))) : nullptr;
    }

private:
    template <class Y>
    friend class TSharedPtr;

    T* m_ptr;
    Detail::sp_counted_base* m_count;
};

template <class T, class U>
inline bool operator==(const TSharedPtr<T>& a, const TSharedPtr<U>& b)
{
    return a.get() == b.get();
}

template <class T, class U>
inline bool operator!=(const TSharedPtr<T>& a, const TSharedPtr<U>& b)
{
    return a.get() != b.get();
}

template <class D, class T>
inline D* get_deleter(const TSharedPtr<T>& p)
{
    return p.template get_deleter<D>();
}

} // namespace Memory
} // namespace Tarvo
