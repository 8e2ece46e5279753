/*
 * Fills the record of one H.263 picture already cut out by the shared scan, taking its details
 * from the parser and setting the fixed type codes itself.
 */
#include "StreamAnalzyer/RawStream/RawH263Stream.h"

namespace Tarvo {
namespace FrameSift {

bool CRawH263Stream::BuildFrame(CLogicData* data, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    r->framedata = r->framebody = data->GetData(s, r->framedatalen);
    if (!r->framedata) return false;
    r->frametype = FS_FRAME_VIDEO;
    r->streamtype = 29;
    r->deinterlace = 2;
    m_parser.ParseFrameInfo(r->framedata, r->framedatalen, r);
    // Set after the parse, so whatever the parser left here is overwritten.
    r->encodetype = 35;
    r->frameseq = ++m_frameCounter;
    FillVideoInfo(r);
    if (r->encodetype == 0) r->encodetype = 35;
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
