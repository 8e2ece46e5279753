#include "Tools/FSBuildMode.h"

#include <atomic>

namespace Tarvo {
namespace FrameSift {

namespace {
std::atomic<bool> g_playbackBuild{false};
}

void SetPlaybackBuild(bool on) { g_playbackBuild.store(on, std::memory_order_relaxed); }
bool PlaybackBuild() { return g_playbackBuild.load(std::memory_order_relaxed); }

} // namespace FrameSift
} // namespace Tarvo
