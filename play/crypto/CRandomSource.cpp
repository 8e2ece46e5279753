/*
 * Fills buffers with random bytes from an installed source, or from the kernel when none is
 * installed.
 */
#include "CRandomSource.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace klplay {

namespace {

class SystemRandom : public IRandomSource {
public:
    bool Fill(uint8_t* out, size_t length) override
    {
        size_t done = 0;
        while (done < length) {
            // A call may deliver fewer bytes than asked, so the loop continues after the part
            // already filled.
            ssize_t n = getrandom(out + done, length - done, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += size_t(n);
        }
        return true;
    }
};

SystemRandom g_system;
std::atomic<IRandomSource*> g_source{nullptr};

} // namespace

bool CRandomSource::Fill(uint8_t* out, size_t length)
{
    if (!out) return false;
    if (length == 0) return true;
    IRandomSource* s = g_source.load();
    if (!s) s = &g_system;
    if (!s->Fill(out, length)) {
        std::memset(out, 0, length);
        return false;
    }
    return true;
}

// The source is not owned: it must outlive its installation, and the caller restores the returned
// one.
IRandomSource* CRandomSource::Set(IRandomSource* source) { return g_source.exchange(source); }

} // namespace klplay
