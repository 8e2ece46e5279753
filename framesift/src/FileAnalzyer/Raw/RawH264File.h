// Files of raw H.264 Annex B video (stream type 22): the stream analyzer over the file, indexed and read
// back by the shared file base.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRawH264File : public CFileParseBase {
public:
    CRawH264File();
};

} // namespace FrameSift
} // namespace Tarvo
