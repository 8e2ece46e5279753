// Files of raw SVAC video (stream type 26): the stream analyzer over the file, indexed and read
// back by the shared file base.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawSvacFile : public CFileParseBase {
public:
    CRawSvacFile();
};

} // namespace FrameSift
} // namespace Tarvo
