// WAV files (stream type 17): the WAV stream analyzer over the file, indexed and read back
// by the shared file base. Audio the frame record cannot time (ADPCM and other codings) is
// timed by the "fmt " chunk: samples per block, else its byte rate.
#pragma once

#include <cstdint>

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CWavFile : public CFileParseBase {
public:
    CWavFile();
    int ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink) override;
    int ParseSlice(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, int64_t start, int64_t length) override;

protected:
    int64_t AudioBitsPerSecond(const FS_FRAME_RECORD& r) const override;

private:
    // Reads how many bits a second takes from the "fmt " chunk at the file's start.
    void ReadFormat(IFileManipulate& file);
    double m_bitsPerSecond = 0;  // 0: not known
};

} // namespace FrameSift
} // namespace Tarvo
