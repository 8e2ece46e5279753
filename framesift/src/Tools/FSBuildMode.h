// The playback build's parser: the copy inside the playback library turns this on when it
// is loaded, and with it the HBGK V30 analyzer, typed key records through FS_SetParam, the
// AVI rate pair, the short-PES check and the H.265 bit depth. Off by default, so the
// parsing library keeps its own results.
#pragma once

namespace Tarvo {
namespace FrameSift {

void SetPlaybackBuild(bool on);
bool PlaybackBuild();

// Sets the switch for one scope and restores it afterwards (tests).
class CPlaybackBuildScope {
public:
    explicit CPlaybackBuildScope(bool on) : m_old(PlaybackBuild()) { SetPlaybackBuild(on); }
    ~CPlaybackBuildScope() { SetPlaybackBuild(m_old); }
    CPlaybackBuildScope(const CPlaybackBuildScope&) = delete;
    CPlaybackBuildScope& operator=(const CPlaybackBuildScope&) = delete;

private:
    bool m_old;
};

} // namespace FrameSift
} // namespace Tarvo
