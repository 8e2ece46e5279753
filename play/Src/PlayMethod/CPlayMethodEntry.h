// What the CPlayMethod*.cpp files share about a queued entry.
#pragma once

#include "Common/FrameTypes.h"
#include "PlayMethod/IPlayMethod.h"

namespace klplay {

namespace {

inline bool hasPicture(const SF_PLAY_ENTRY& e)
{
    return e.stPicture.nFrameType != kPictureNone;
}

} // namespace

} // namespace klplay
