/*
 * Indexes the frames that the old-format analyzer delivers, storing those it held back itself and
 * leaving the others to the base class.
 */
#include "FileAnalzyer/KLOldFile.h"

#include <cstring>
#include <new>

#include "Tools/FSError.h"
#include "StreamAnalzyer/KLOldStream.h"

namespace Tarvo {
namespace FrameSift {

CKLOldFile::CKLOldFile() { m_analyzer = new (std::nothrow) CKLOldStream(); }

int CKLOldFile::OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (!info) return 0;
    auto* old = static_cast<CKLOldStream*>(m_analyzer);
    int64_t payload = 0, frame = 0;
    // Add runs before the sink is called, because it writes the new entry's number into index;
    // when it fails, the sink is not told.
    if (old && old->GetStreamType() == 0 && old->HeldFramePos(info, payload, frame)) {
        FS_INDEX_INFO index;
        std::memset(&index, 0, sizeof index);
        index.payloadoffset = payload;
        index.frameoffset = frame;
        const int r = m_index.Add(&index, info, nullptr);
        if (r != FS_OK) return r;
        return m_sink ? m_sink->OnIndex(&index, info, nullptr) : 0;
    }
    return CFileParseBase::OnFrame(info, nullptr);
}

} // namespace FrameSift
} // namespace Tarvo
