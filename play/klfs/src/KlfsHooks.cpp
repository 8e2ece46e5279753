// Host mode, the global lock hooks and the notification callbacks.
#include "KlfsInternal.h"

namespace klplay {

int g_fs_adapt = 0;

namespace {
kl_lock_hooks_t g_hooks{};
kl_write_error_notice g_writeErrorNotice = nullptr;
} // namespace

void kl_set_host_mode(int on)
{
    g_fs_adapt = on;
    if (on) {
        // A damaged partition table is reported, never rewritten on its own.
        kl_set_capability(0, 0);
    }
}

void kl_set_lock_hooks(const kl_lock_hooks_t* hooks) { g_hooks = hooks ? *hooks : kl_lock_hooks_t{}; }
kl_wakeup_fn kl_wakeup_hook() { return g_hooks.wakeup; }

void kl_global_lock()
{
    if (g_hooks.lock && g_hooks.unlock) {
        g_hooks.lock();
    }
}

void kl_global_unlock()
{
    if (g_hooks.lock && g_hooks.unlock) {
        g_hooks.unlock();
    }
}

void kl_set_write_error_notice(kl_write_error_notice fn) { g_writeErrorNotice = fn; }
kl_write_error_notice kl_get_write_error_notice() { return g_writeErrorNotice; }

} // namespace klplay
