/*
 * Hands each block to the owned H.264 analyzer and returns its result unchanged.
 */
#include "StreamAnalzyer/RawStream/IfvStream.h"

#include <new>

#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

CIfvStream::CIfvStream() : m_inner(new (std::nothrow) CRawH264Stream()) {}

CIfvStream::~CIfvStream() { delete m_inner; }

int CIfvStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    // The constructor allocates without throwing, so a failed allocation is reported here.
    if (!m_inner) return FS_ERR_NO_MEMORY;
    return m_inner->ParseData(data, sink);
}

} // namespace FrameSift
} // namespace Tarvo
