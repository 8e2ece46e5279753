// The one table that maps a container type code to its muxer.
#pragma once

#include <cstdint>

#include "framewrap/FrameWrapAPI.h"

namespace Tarvo {
namespace FrameWrap {

class CPackage;

// A new muxer for the type, or null for an unknown or unavailable type (or no memory).
CPackage* CreatePackage(uint32_t type, const FW_CREATE_PARAM* param);

}  // namespace FrameWrap
}  // namespace Tarvo
