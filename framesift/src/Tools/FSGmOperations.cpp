/*
 * Keeps one atomic pointer to the caller's operation table; the table is not copied, so it must
 * outlive its use.
 */
#include "Tools/FSGmOperations.h"

#include <atomic>

namespace Tarvo {
namespace FrameSift {

namespace {
std::atomic<const FS_GM_OPERATIONS*> g_operations{nullptr};
}

void SetGmOperations(const FS_GM_OPERATIONS* operations) { g_operations.store(operations); }
const FS_GM_OPERATIONS* GmOperations() { return g_operations.load(); }

} // namespace FrameSift
} // namespace Tarvo
