/*
 * Gives the shared file base a raw H.265 analyzer, or null when allocation fails.
 */
#include "FileAnalzyer/Raw/RawH265File.h"

#include <new>

#include "StreamAnalzyer/RawStream/RawH265Stream.h"

namespace Tarvo {
namespace FrameSift {

CRawH265File::CRawH265File() { m_analyzer = new (std::nothrow) CRawH265Stream(); }

} // namespace FrameSift
} // namespace Tarvo
