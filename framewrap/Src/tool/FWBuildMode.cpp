/*
 * Keeps one flag in a relaxed atomic, which imposes no order on other memory accesses.
 */
#include "tool/FWBuildMode.h"

#include <atomic>

namespace Tarvo {
namespace FrameWrap {

namespace {
std::atomic<bool> g_playbackBuild{false};
}

void SetPlaybackBuild(bool on) { g_playbackBuild.store(on, std::memory_order_relaxed); }
bool PlaybackBuild() { return g_playbackBuild.load(std::memory_order_relaxed); }

} // namespace FrameWrap
} // namespace Tarvo
