// WAV files (stream type 17): the WAV stream analyzer over the file, indexed and read back
// by the shared file base.
#pragma once

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CWavFile : public CFileParseBase {
public:
    CWavFile();
};

} // namespace FrameSift
} // namespace Tarvo
