// Module-wide state shared by the writer and the entry points.
#pragma once

#include <atomic>
#include <mutex>

namespace NET_LOG_PRIVATE {

// Re-entrant lock over the instance list, also taken inside the writer.
std::recursive_mutex& ListLock();
// Serialises the entry points.
std::mutex& GlobalLock();
// Set while the module's log state exists; cleared at exit.
bool Alive();

}  // namespace NET_LOG_PRIVATE
