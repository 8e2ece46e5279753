// Recordings in the maker's older layouts (stream type 194): the old-format analyzer over
// the file. The audio frames it holds until it has chosen a layout are indexed at the
// positions it kept for them.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CKLOldFile : public CFileParseBase {
public:
    CKLOldFile();
    int OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
};

} // namespace FrameSift
} // namespace Tarvo
