// Smart pointer to a component interface, compiled into its users. It holds the interface
// pointer and the client through which the object was obtained (null for local objects);
// each holds one reference, given back when the pointer goes.
#pragma once

#include "component/CComponentHelper.h"
#include "component/IUnknown.h"

namespace Tarvo {
namespace Component {

class IClient;

template <class I>
class TComPtr {
public:
    TComPtr() : ptr(nullptr), client(nullptr) {}

    // Takes over the reference of a newly made object (and of the client). When the object
    // is not an I, its reference is given back and the pointer stays empty.
    explicit TComPtr(IUnknown* object, IClient* owner = nullptr)
        : ptr(object ? dynamic_cast<I*>(object) : nullptr), client(owner)
    {
        if (object && !ptr)
            Detail::CComponentHelper::release(object);
    }

    TComPtr(const TComPtr& other) : ptr(other.ptr), client(other.client)
    {
        Detail::CComponentHelper::addRef(static_cast<IUnknown*>(ptr));
        Detail::CComponentHelper::addRef(client);
    }

    TComPtr(TComPtr&& other) noexcept : ptr(other.ptr), client(other.client)
    {
        other.ptr = nullptr;
        other.client = nullptr;
    }

    ~TComPtr() { clear(); }

    TComPtr& operator=(const TComPtr& other)
    {
        if (this != &other) {
            TComPtr copy(other);
            swap(copy);
        }
        return *this;
    }

    TComPtr& operator=(TComPtr&& other) noexcept
    {
        if (this != &other) {
            TComPtr moved(static_cast<TComPtr&&>(other));
            swap(moved);
        }
        return *this;
    }

    // Makes the client the current user of this thread, then gives the interface.
    I* operator->() const
    {
        Detail::CComponentHelper::setAsCurrentUser(client);
        return ptr;
    }

    I* get() const { return ptr; }
    IClient* getClient() const { return client; }
    bool isEmpty() const { return ptr == nullptr; }
    explicit operator bool() const { return ptr != nullptr; }
    bool operator!() const { return ptr == nullptr; }

    // Releases the object, then the client.
    void clear()
    {
        I* p = ptr;
        IClient* c = client;
        ptr = nullptr;
        client = nullptr;
        if (p)
            Detail::CComponentHelper::release(static_cast<IUnknown*>(p));
        if (c)
            Detail::CComponentHelper::release(c);
    }

    void swap(TComPtr& other) noexcept
    {
        I* p = ptr;
        ptr = other.ptr;
        other.ptr = p;
        IClient* c = client;
        client = other.client;
        other.client = c;
    }

private:
    I* ptr;
    IClient* client;
};

} // namespace Component
} // namespace Tarvo
