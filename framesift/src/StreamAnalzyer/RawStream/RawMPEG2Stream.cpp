/*
 * Fills the record of one MPEG-2 frame cut out by the shared scan, with details and subtype read
 * by the parser.
 */
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"

namespace Tarvo {
namespace FrameSift {

bool CRawMPEG2Stream::BuildFrame(CLogicData* data, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    r->framedata = r->framebody = data->GetData(s, r->framedatalen);
    if (!r->framedata) return false;
    r->frametype = FS_FRAME_VIDEO;
    r->streamtype = 25;
    r->deinterlace = 2;
    r->encodetype = 9;
    r->framesubtype = 0;
    // A failed parse only marks the record; the frame is still numbered and returned as built.
    if (m_parser.ParseFrameInfo(r->framedata, r->framedatalen, r) != 0) r->valid = 9;
    r->framesubtype = m_parser.GetFrameType(r->framedata, r->framedatalen);
    r->frameseq = ++m_frameCounter;
    FillVideoInfo(r);
    r->encodetype = 9;
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
