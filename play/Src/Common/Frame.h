// Frame-kind tests on SF_FRAME_INFO (a null record gives false) and the copies between
// the compact stored index entry and the head of an SF_INDEX_INFO.
#pragma once

#include "Common/SFFrameInfo.h"

namespace klplay {

bool IsKeyFrame(const SF_FRAME_INFO* frame);
bool IsSvacFrame(const SF_FRAME_INFO* frame);
bool IsSvac2Frame(const SF_FRAME_INFO* frame);
bool IsSvcFrame(const SF_FRAME_INFO* frame);
bool IsDoubleSizeFrame(const SF_FRAME_INFO* frame);
bool IsMultiPictureFrame(const SF_FRAME_INFO* frame);

void CompactToIndex(const SF_COMPACT_INDEX& compact, SF_INDEX_INFO& index);
void IndexToCompact(const SF_INDEX_INFO& index, SF_COMPACT_INDEX& compact);

} // namespace klplay
