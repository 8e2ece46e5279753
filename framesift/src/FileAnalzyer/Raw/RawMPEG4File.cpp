#include "FileAnalzyer/Raw/RawMPEG4File.h"

#include <new>

#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

namespace Tarvo {
namespace FrameSift {

CRawMPEG4File::CRawMPEG4File() { m_analyzer = new (std::nothrow) CRawMPEG4Stream(); }

} // namespace FrameSift
} // namespace Tarvo
