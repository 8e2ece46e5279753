// Re-splits an incoming byte stream into frames with the stream parser and writes them to
// numbered files, moving to the next file at the first key frame once the current one
// has reached the size limit.
#pragma once

#include "Common/CCheckFrame.h"
#include "MediaTool/IDataRecorder.h"
#include "SF_Platform/CSFFile.h"

#include <string>

namespace klplay {

class CSegmentRecorder : public IDataRecorder {
public:
    CSegmentRecorder();
    ~CSegmentRecorder() override;

    int Open(uint32_t type, const char* path, const uint64_t* sizeLimit, IRecordEventListener* listener) override;
    int Close() override;
    // Raw stream bytes, taken as a record with only the frame pointer and length; the
    // number of bytes taken.
    int InputData(const uint8_t* data, int length) override;
    // The record's frame pointer and length are raw stream bytes. 0 (1 for a null record).
    int Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm) override;

    const std::string& GetSegmentPath() const { return m_segmentPath; }

private:
    int CreateSegmentFile();
    void ChangeSegment();
    // Closes the current file and reports it when it holds bytes; its size.
    uint64_t CloseSegmentFile();

    int m_hParser = 0;
    int m_nSegment = 1;
    std::string m_basePath;
    std::string m_segmentPath;
    CSFFile m_file;
    uint64_t m_nLastSize = 0;
    CCheckFrame m_check;
    IRecordEventListener* m_pListener = nullptr;
};

} // namespace klplay
