// Files of raw H.265 Annex B video (stream type 23): the stream analyzer over the file, indexed and read
// back by the shared file base.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawH265File : public CFileParseBase {
public:
    CRawH265File();
};

} // namespace FrameSift
} // namespace Tarvo
