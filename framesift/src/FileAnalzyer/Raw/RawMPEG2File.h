// Files of raw MPEG-2 video (stream type 25): the stream analyzer over the file, indexed and read
// back by the shared file base.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawMPEG2File : public CFileParseBase {
public:
    CRawMPEG2File();
};

} // namespace FrameSift
} // namespace Tarvo
