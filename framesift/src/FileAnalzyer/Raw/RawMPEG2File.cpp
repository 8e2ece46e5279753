/*
 * Gives the shared file base a raw MPEG-2 analyzer, or null when allocation fails.
 */
#include "FileAnalzyer/Raw/RawMPEG2File.h"

#include <new>

#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"

namespace Tarvo {
namespace FrameSift {

CRawMPEG2File::CRawMPEG2File() { m_analyzer = new (std::nothrow) CRawMPEG2Stream(); }

} // namespace FrameSift
} // namespace Tarvo
