// Scoped guard: enter on construction, leave on destruction.
#pragma once

namespace Tarvo {
namespace Vuzaz {

template <class L>
class TGuard {
public:
    explicit TGuard(L& lock) : m_lock(&lock) { m_lock->enter(); }
    ~TGuard() { m_lock->leave(); }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    L* m_lock;
};

} // namespace Vuzaz
} // namespace Tarvo
