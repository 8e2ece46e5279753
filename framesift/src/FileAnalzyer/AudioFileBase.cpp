/*
 * Drives the parse of an audio-only file: the derived class finds the first frame and walks the
 * rest, calling IndexFrame for each one it wants stored. Indexing moves through m_cursor, while
 * read-back uses a second, reopened file object under m_readLock, so neither disturbs the other's
 * position. Frame bytes are not kept; the index holds offsets and lengths, and GetFrameByIndex
 * reads the bytes again.
 */
#include "FileAnalzyer/AudioFileBase.h"

#include <cstring>
#include <new>

#include "Tools/FSLog.h"
#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\AudioFileBase";
}

CAudioFileBase::~CAudioFileBase()
{
    if (m_readBack) m_readBack->Close();
}

int CAudioFileBase::ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink)
{
    if (!file) return FS_ERR_PARAM;
    m_sink = sink;
    m_fileLength = file->GetLength();
    {
        CFSAutoMutexLock lock(m_readLock);
        m_readBack = file->Reopen();
        if (!m_readBack || !m_readBack->IsOpen()) return FS_ERR_FILE_OPEN;
    }
    // A cursor that is already there is kept, along with its position.
    if (!m_cursor) {
        file->Seek(0, 0);
        m_cursor.reset(new (std::nothrow) CFileCursor(file, 0));
        if (!m_cursor) return FS_ERR_NO_MEMORY;
    }
    int r = FindFirst();
    if (r != FS_OK) {
        FS_LOG(FS_LOG_ERROR, kSource, "%s", NoFirstMessage());
        // Failure also ends at 100, so a caller polling for the end does not wait forever.
        m_progress.store(100);
        return r;
    }
    r = ParseFrames();
    if (r != FS_OK) {
        FS_LOG(FS_LOG_ERROR, kSource, "ParseFrame Failed ");
        m_progress.store(100);
        return r;
    }
    m_progress.store(100);
    if (m_sink) {
        FS_FILE_INFO info;
        std::memset(&info, 0, sizeof info);
        FillFileInfo(info);
        m_sink->OnParseEnd(&info);
    }
    return FS_OK;
}

int CAudioFileBase::GetProcess(int* percent)
{
    if (!percent) return FS_ERR_PARAM;
    *percent = m_progress.load();
    return FS_OK;
}

void CAudioFileBase::UpdateProgress()
{
    if (m_fileLength <= 0) return;
    int p = static_cast<int>(m_cursor->Position() * 100.0 / m_fileLength);
    // Capped at 99 because 100 means finished and is stored by ParseFile alone. Position 500 of
    // 2000 gives 25.
    if (p > 99) p = 99;
    if (p < 0) p = 0;
    m_progress.store(p);
}

int CAudioFileBase::IndexFrame(FS_FRAME_RECORD& r, int64_t length)
{
    FS_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    index.payloadoffset = m_cursor->Position();
    index.frameoffset = index.payloadoffset;
    try {
        m_work.resize(static_cast<size_t>(length > 0 ? length : 1));
    } catch (...) {
        return FS_ERR_NO_MEMORY;
    }
    const int64_t got = m_cursor->Read(m_work.data(), length);
    // The read is undone, so the cursor stands at the frame's start again on return; moving past
    // the frame is left to the caller.
    if (got > 0) m_cursor->Skip(-got);
    if (got < length) {
        // Cut short by the end of the file: indexed with what is there.
        r.valid = 2;
        length = got;
    }
    r.framedata = m_work.data();
    r.framebody = m_work.data();
    r.framedatalen = static_cast<int32_t>(length);
    r.framebodylen = r.framedatalen;
    r.frameseq = m_frameCounter++;
    FS_FRAME_EXT ext;
    std::memset(&ext, 0, sizeof ext);
    const int valid = r.valid;
    r.valid = 0;  // stored as a frame; the cut is reported to the sink
    m_index.Add(&index, &r, &ext);
    r.valid = valid;
    if (m_sink) m_sink->OnIndex(&index, &r, nullptr);
    return FS_OK;
}

// The frame pointers handed out lead into m_copy, so they hold only until the next read-back. A
// frame that cannot be read in full is an error, not a shorter frame.
int CAudioFileBase::GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (!index || !info) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_readLock);
    const int r = m_index.GetEntry(index->index, index, info, nullptr);
    if (r != FS_OK) return r;
    if (info->framedatalen <= 0) return FS_ERR_PARAM;
    try {
        m_copy.resize(static_cast<size_t>(info->framedatalen));
    } catch (...) {
        return FS_ERR_NO_MEMORY;
    }
    if (!m_readBack || m_readBack->ReadAt(index->frameoffset, m_copy.data(), info->framedatalen) != info->framedatalen)
        return FS_ERR_FILE_READ;
    info->framedata = m_copy.data();
    info->framebody = m_copy.data();
    return FS_OK;
}

int CAudioFileBase::GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    return m_index.GetEntry(number, index, info, nullptr);
}

} // namespace FrameSift
} // namespace Tarvo
