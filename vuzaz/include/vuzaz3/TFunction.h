// Callback functors: an object with one of its member functions, or a plain function.
// A functor owns nothing (it neither keeps the object alive nor frees it), is copied by
// value, can be empty and is called like a function.
#pragma once

#include "infracore_export.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Tarvo {
namespace Vuzaz {

namespace Detail {
// Stores the reuse tag of a tagged member functor in the calling thread's slot.
INFRACORE_EXPORT void setCurrentFunctionReuse(unsigned int tag);
} // namespace Detail

// The calling thread's reuse slot: the tag of the last tagged functor called on it, 0 if none.
INFRACORE_EXPORT unsigned int getCurrentFunctionReuse();

template <class R, class... Args>
class TFunctionImpl {
public:
    enum : uint32_t {
        typeEmpty = 0,
        typeMember = 1,
        typePointer = 2,
        typeReuseFirst = 16,
        typeReuseLast = 0xFFFFFFFEu,
    };

    typedef R (*PlainFunction)(Args...);

    TFunctionImpl() { std::memset(m_function, 0, sizeof(m_function)); }

    TFunctionImpl(PlainFunction f)
    {
        std::memset(m_function, 0, sizeof(m_function));
        if (f) {
            std::memcpy(m_function, &f, sizeof(f));
            m_type = typePointer;
        }
    }

    // Member function of an object; a reuse tag of 16 or more makes a tagged functor.
    template <class O, class MF,
              class = std::enable_if_t<std::is_member_function_pointer<MF>::value>>
    TFunctionImpl(MF f, O* o, uint32_t reuse = typeMember)
    {
        bindMember(f, o, reuse);
    }
    template <class O, class MF,
              class = std::enable_if_t<std::is_member_function_pointer<MF>::value>>
    TFunctionImpl(O* o, MF f, uint32_t reuse = typeMember)
    {
        bindMember(f, o, reuse);
    }

    bool empty() const { return m_type == typeEmpty; }
    explicit operator bool() const { return !empty(); }
    uint32_t kind() const { return m_type; }
    const char* typeName() const { return m_typeName; }
    void* object() const { return m_object; }

    bool operator==(const TFunctionImpl& rhs) const
    {
        if (m_type != rhs.m_type) {
            return false;
        }
        if (m_type == typeEmpty) {
            return true;
        }
        if (std::memcmp(m_function, rhs.m_function, sizeof(m_function)) != 0) {
            return false;
        }
        return m_type == typePointer || m_object == rhs.m_object;
    }
    bool operator!=(const TFunctionImpl& rhs) const { return !(*this == rhs); }

    R operator()(Args... args) const
    {
        if (m_type == typePointer) {
            PlainFunction f;
            std::memcpy(&f, m_function, sizeof(f));
            return f(std::forward<Args>(args)...);
        }
        if (m_type == typeMember || (m_type >= typeReuseFirst && m_type <= typeReuseLast)) {
            if (m_type != typeMember) {
                Detail::setCurrentFunctionReuse(m_type);
            }
            return m_invoker(m_function, m_object, std::forward<Args>(args)...);
        }
        std::printf("FUNCTION_FUNCTION::operator() invalid function type : %u, typeid : %s\n",
                    static_cast<unsigned>(m_type), m_typeName ? m_typeName : "");
        if constexpr (!std::is_void<R>::value) {
            return R();
        }
    }

private:
    typedef R (*Invoker)(const unsigned char* function, void* object, Args... args);

    template <class O, class MF>
    static R invokeMember(const unsigned char* function, void* object, Args... args)
    {
        MF f;
        std::memcpy(&f, function, sizeof(f));
        return (static_cast<O*>(object)->*f)(std::forward<Args>(args)...);
    }

    template <class MF, class O>
    void bindMember(MF f, O* o, uint32_t reuse)
    {
        static_assert(sizeof(MF) <= sizeof(m_function), "member function pointer too wide");
        std::memset(m_function, 0, sizeof(m_function));
        std::memcpy(m_function, &f, sizeof(f));
        m_object = const_cast<void*>(static_cast<const void*>(o));
        m_type = reuse >= typeReuseFirst && reuse <= typeReuseLast ? reuse : uint32_t(typeMember);
        m_typeName = typeid(O*).name();
        m_invoker = &invokeMember<O, MF>;
    }

    // The four fields of a functor: function, object, kind and the bound type's name; the
    // invoker is the call path of the bound member function's type.
    alignas(void*) unsigned char m_function[2 * sizeof(void*)];
    void* m_object = nullptr;
    uint32_t m_type = typeEmpty;
    const char* m_typeName = nullptr;
    Invoker m_invoker = nullptr;
};

template <class R>
class TFunction0 : public TFunctionImpl<R> {
public:
    using TFunctionImpl<R>::TFunctionImpl;
};

template <class R, class A1>
class TFunction1 : public TFunctionImpl<R, A1> {
public:
    using TFunctionImpl<R, A1>::TFunctionImpl;
};

template <class R, class A1, class A2>
class TFunction2 : public TFunctionImpl<R, A1, A2> {
public:
    using TFunctionImpl<R, A1, A2>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3>
class TFunction3 : public TFunctionImpl<R, A1, A2, A3> {
public:
    using TFunctionImpl<R, A1, A2, A3>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3, class A4>
class TFunction4 : public TFunctionImpl<R, A1, A2, A3, A4> {
public:
    using TFunctionImpl<R, A1, A2, A3, A4>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3, class A4, class A5>
class TFunction5 : public TFunctionImpl<R, A1, A2, A3, A4, A5> {
public:
    using TFunctionImpl<R, A1, A2, A3, A4, A5>::TFunctionImpl;
};

} // namespace Vuzaz
} // namespace Tarvo
