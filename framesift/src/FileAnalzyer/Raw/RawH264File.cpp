/*
 * Gives the shared file base a raw H.264 analyzer, calling TimePictures before any parsing starts.
 */
#include "FileAnalzyer/Raw/RawH264File.h"

#include <new>

#include "StreamAnalzyer/RawStream/RawH264Stream.h"

namespace Tarvo {
namespace FrameSift {

CRawH264File::CRawH264File()
{
    auto* a = new (std::nothrow) CRawH264Stream();
    if (a) a->TimePictures();
    m_analyzer = a;
}

} // namespace FrameSift
} // namespace Tarvo
