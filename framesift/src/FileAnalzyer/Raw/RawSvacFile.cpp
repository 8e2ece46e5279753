/*
 * Gives the shared file base a raw SVAC analyzer, or null when allocation fails.
 */
#include "FileAnalzyer/Raw/RawSvacFile.h"

#include <new>

#include "StreamAnalzyer/RawStream/RawSvacStream.h"

namespace Tarvo {
namespace FrameSift {

CRawSvacFile::CRawSvacFile() { m_analyzer = new (std::nothrow) CRawSvacStream(); }

} // namespace FrameSift
} // namespace Tarvo
