// Files of raw MPEG-4 Part 2 video (stream types 1 and 21): the stream analyzer over the file, indexed and read
// back by the shared file base.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawMPEG4File : public CFileParseBase {
public:
    CRawMPEG4File();
};

} // namespace FrameSift
} // namespace Tarvo
