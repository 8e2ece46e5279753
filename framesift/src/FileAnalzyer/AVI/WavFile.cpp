#include "FileAnalzyer/AVI/WavFile.h"

#include <new>

#include "StreamAnalzyer/AVIStream/WavStream.h"

namespace Tarvo {
namespace FrameSift {

CWavFile::CWavFile() { m_analyzer = new (std::nothrow) CWavStream(); }

} // namespace FrameSift
} // namespace Tarvo
