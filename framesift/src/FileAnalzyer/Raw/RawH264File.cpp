#include "FileAnalzyer/Raw/RawH264File.h"

#include <new>

#include "StreamAnalzyer/RawStream/RawH264Stream.h"

namespace Tarvo {
namespace FrameSift {

CRawH264File::CRawH264File() { m_analyzer = new (std::nothrow) CRawH264Stream(); }

} // namespace FrameSift
} // namespace Tarvo
