#include "StreamAnalzyer/Company/VendorVideo.h"

#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG4ESParser.h"

namespace Tarvo {
namespace FrameSift {

CVendorVideo::CVendorVideo() { std::memset(&m_savedI, 0, sizeof m_savedI); }
CVendorVideo::~CVendorVideo() { delete m_parser; }

void CVendorVideo::UseCodec(int encodeType)
{
    if (m_parser) return;
    switch (encodeType) {
    case 1: m_parser = new (std::nothrow) CMPEG4ESParser(); break;
    case 2: case 4: case 8: m_parser = new (std::nothrow) CH264ESParser(); break;
    case 12: m_parser = new (std::nothrow) CH265ESParser(); break;
    default: return;
    }
    // Set only once a parser exists, so m_codec and m_parser agree; after a failed allocation a
    // later frame tries again.
    if (m_parser) m_codec = encodeType;
}

void CVendorVideo::ChooseCodec(FS_FRAME_RECORD* r, bool allowH265)
{
    if (!m_parser) {
        switch (DetectVideoESType(r->framebody, r->framebodylen)) {
        case 0: UseCodec(1); break;
        case 1: UseCodec(2); break;
        case 2:
            if (allowH265) UseCodec(12);
            break;
        default: break;
        }
        // An undetected payload leaves encodetype as it was, and detection runs again on the next
        // frame.
        if (!m_parser) return;
    }
    r->encodetype = m_codec;
    ParseVideo(r);
}

void CVendorVideo::ParseVideo(FS_FRAME_RECORD* r)
{
    if (!m_parser || !r->framebody || r->framebodylen <= 0) return;
    m_parser->ParseFrameInfo(r->framebody, r->framebodylen, r);
    if (m_codec == 1 && r->framesubtype >= FS_VIDEO_I && r->framesubtype <= FS_VIDEO_B) {
        // MPEG-4 pictures say their kind in the VOP header (the layer parse does not).
        const int kind = m_parser->GetFrameType(r->framebody, r->framebodylen);
        if (kind >= 0) r->framesubtype = kind;
    }
}

void CVendorVideo::FinishVideoFrame(FS_FRAME_RECORD* r, bool allowH265)
{
    r->frametype = FS_FRAME_VIDEO;
    r->frameseq = NextVideoSeq();
    // Parsing has to come before KeyFrameFill, which decides by the framesubtype found here.
    ChooseCodec(r, allowH265);
    r->deinterlace = 2;
    KeyFrameFill(r);
}

void CVendorVideo::KeyFrameFill(FS_FRAME_RECORD* r)
{
    if (r->frametype != FS_FRAME_VIDEO) return;
    if (r->framesubtype == FS_VIDEO_I) {
        m_savedI = *r;
        return;
    }
    r->encodetype = m_savedI.encodetype;
    r->rate = m_savedI.rate;
    r->width = m_savedI.width;
    r->height = m_savedI.height;
    r->deinterlace = m_savedI.deinterlace;
}

void AfterFrameCheck(CStreamParseBase* self, CLogicData* data, int start, FS_FRAME_RECORD* r)
{
    const int64_t behind = static_cast<int64_t>(start) + r->framedatalen;
    // With start 100 and a length of 1032, bytes 1132 to 1135 are examined; if they are not
    // buffered yet, the frame is accepted unchecked.
    if (behind + 4 > data->Size()) return;
    const uint8_t* p = data->GetData(static_cast<int>(behind), 4);
    if (!p || self->IsNextFrameHead(ReadBe32(p))) return;
    MakeSkipRecord(r);
}

bool VendorHasSlice(CESParser* h264, const uint8_t* p, int n)
{
    return h264 && p && n > 0 && h264->HasPicture(p, n);
}

} // namespace FrameSift
} // namespace Tarvo
