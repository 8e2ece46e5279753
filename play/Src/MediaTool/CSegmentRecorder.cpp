/*
 * Runs raw stream bytes through a parser and stores the frames it yields in numbered files.
 * InputData only wraps its bytes in a record; Write does the parsing, filtering, segment change
 * and storing for both. The parser lives from the constructor to Close, so a closed object takes
 * no more data, even if it is opened again.
 */
#include "MediaTool/CSegmentRecorder.h"

#include "Common/ConvertFrameInfo.h"
#include "Common/Frame.h"
#include "framesift/FrameSiftAPI.h"

#include <cstring>

namespace klplay {

CSegmentRecorder::CSegmentRecorder()
{
    m_hParser = FS_CreateFrameSift(1024);
}

CSegmentRecorder::~CSegmentRecorder()
{
    Close();
}

int CSegmentRecorder::CreateSegmentFile()
{
    m_segmentPath = MakeSegmentPath(m_basePath, m_nSegment);
    return m_file.SFCreateFile(m_segmentPath.c_str(), CSFFile::kGenericWrite, 2, CSFFile::kCreateAlways, 0x80);
}

int CSegmentRecorder::Open(uint32_t /*type*/, const char* path, const uint64_t* sizeLimit,
                           IRecordEventListener* listener)
{
    if (path == nullptr) {
        return 0;
    }
    m_basePath = path;
    if (!CreateSegmentFile()) {
        return 0;
    }
    m_nSizeLimit = sizeLimit ? *sizeLimit : 0;
    m_pListener = listener;
    return 1;
}

uint64_t CSegmentRecorder::CloseSegmentFile()
{
    uint32_t high = 0;
    uint32_t low = 0;
    // The size has to be read while the file is still open. A failed query counts as 0, and then
    // nothing is reported.
    const uint64_t size = m_file.SFGetFileSize(&high, &low) ? (uint64_t(high) << 32) | low : 0;
    m_file.SFCloseFile();
    // The size reported is the file's own at closing, every frame of the segment included.
    if (size != 0 && m_pListener != nullptr && m_nSizeLimit != 0) {
        m_pListener->OnSegmentClosed(m_segmentPath.c_str(), size);
    }
    m_nLastSize = 0;
    return size;
}

void CSegmentRecorder::ChangeSegment()
{
    // Closing reports m_segmentPath, so it must run before CreateSegmentFile puts the next name
    // there.
    CloseSegmentFile();
    ++m_nSegment;
    // A failed creation shows at the next write, which stores nothing.
    CreateSegmentFile();
}

int CSegmentRecorder::InputData(const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0 || m_hParser == 0 || m_file.SFIsInvalid()) {
        return 0;
    }
    SF_FRAME_INFO record;
    std::memset(&record, 0, sizeof record);
    record.pFrameData = const_cast<uint8_t*>(data);
    record.nFrameLen = uint32_t(length);
    Write(&record, nullptr, nullptr);
    return length;
}

int CSegmentRecorder::Write(const SF_FRAME_INFO* record, const SF_YUV_FRAME* /*picture*/, const SF_AUDIO_PCM* /*pcm*/)
{
    if (record == nullptr) {
        return 1;
    }
    uint32_t high = 0;
    uint32_t low = 0;
    if (m_hParser == 0 || !m_file.SFGetFileSize(&high, &low)) {
        return 0;
    }
    m_nLastSize = (uint64_t(high) << 32) | low;
    // Decided once per call, from the size before these bytes are stored, so one call changes the
    // file at most once. With a limit of 1000, a size of 1000 is enough. If no key frame turns up,
    // the next call decides anew.
    bool pending = m_nSizeLimit != 0 && m_nLastSize >= m_nSizeLimit;
    if (record->pFrameData == nullptr || record->nFrameLen == 0) {
        return 0;
    }
    FS_ParseData(m_hParser, record->pFrameData, int(record->nFrameLen));
    Tarvo::FrameSift::FS_FRAME_INFO parsed;
    SF_FRAME_INFO frame;
    for (;;) {
        std::memset(&parsed, 0, sizeof parsed);
        if (FS_GetOneFrame(m_hParser, &parsed) != 0) {
            break;
        }
        std::memset(&frame, 0, sizeof frame);
        ConvertFrameInfo(&parsed, &frame);
        if (m_check.CheckFrame(&frame, 1) != 1) {
            continue;
        }
        // Frames ahead of the key frame still go to the old file, so the new one starts with a
        // picture that needs no earlier frame.
        if (pending && IsKeyFrame(&frame)) {
            ChangeSegment();
            pending = false;
        }
        if (frame.pFrameData == nullptr || frame.nFrameLen == 0) {
            continue;
        }
        // Once nothing can be written the file is closed, and later calls store nothing.
        if (m_file.SFWriteFile(frame.pFrameData, frame.nFrameLen) == 0) {
            m_file.SFCloseFile();
            break;
        }
    }
    return 0;
}

int CSegmentRecorder::Close()
{
    CloseSegmentFile();
    if (m_hParser != 0) {
        FS_Destroy(m_hParser);
        // The destructor calls Close again; the zero handle keeps the parser from being destroyed
        // twice.
        m_hParser = 0;
    }
    return 1;
}

} // namespace klplay
