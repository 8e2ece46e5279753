/*
 * Gives the shared file base a raw MPEG-4 analyzer, calling TimePictures before any parsing
 * starts.
 */
#include "FileAnalzyer/Raw/RawMPEG4File.h"

#include <new>

#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

namespace Tarvo {
namespace FrameSift {

CRawMPEG4File::CRawMPEG4File()
{
    auto* a = new (std::nothrow) CRawMPEG4Stream();
    if (a) a->TimePictures();
    m_analyzer = a;
}

} // namespace FrameSift
} // namespace Tarvo
