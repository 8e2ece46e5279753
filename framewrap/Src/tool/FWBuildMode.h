// The playback build's packager: the copy inside the playback library turns this on when
// it is loaded, and with it the MP4 "alaw", "ulaw" and "mp2v" sample entries. Off by
// default, so the packaging library keeps refusing those codecs in MP4.
#pragma once

namespace Tarvo {
namespace FrameWrap {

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

} // namespace FrameWrap
} // namespace Tarvo
