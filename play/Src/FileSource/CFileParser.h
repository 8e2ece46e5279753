// Builds the frame index of one file on its own thread: first the file's absolute time
// range from its first and last dated key frames, then the parser's file analyzer, whose
// callbacks become index entries with running frame numbers and play times. It also
// reads single frames by index for the file source's reader.
#pragma once

#include "Common/CCheckFrame.h"
#include "FileSource/IFileParserListener.h"
#include "SF_Platform/CSFThread.h"
#include "StreamAnalyzer/CSFKeySlots.h"
#include "framesift/FSFileInfo.h"

#include <atomic>
#include <string>

namespace klplay {

class CFileParser {
public:
    explicit CFileParser(IFileParserListener* listener) : m_pListener(listener) {}
    ~CFileParser();
    CFileParser(const CFileParser&) = delete;
    CFileParser& operator=(const CFileParser&) = delete;

    // Indexes `path`; entries before a non-zero resume position are left out (they came
    // from an imported index). 1 when the thread runs.
    int Start(const char* path, uint64_t resumePos);
    void Stop();
    // 1 with the frame the request names (file offset first, index number third).
    int GetFrameByIndex(const Tarvo::FrameSift::FS_INDEX_INFO* request, Tarvo::FrameSift::FS_FRAME_INFO* out);

    int SetSecurityKey(const uint8_t* key, uint32_t length);
    int SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size);
    const CSFKeySlots& GetKeySlots() const { return m_keys; }

    // Scans for the first and last dated key frame (seconds; start -1 and end 0 when none
    // was found). True when the end was found, or, for an undated file, counted.
    bool ParseFileTimeUsingAppointMemory(int parserBuffer, uint32_t readSize, int maxWindows, double* start,
                                         double* end);

private:
    static unsigned ParseThreadRoutine(void* self);
    static int FrameCallBack(void* parser, Tarvo::FrameSift::FS_FRAME_INFO* frame,
                             Tarvo::FrameSift::FS_INDEX_INFO* index, int percent, void* user);
    static int ProcessCallBack(void* parser, Tarvo::FrameSift::FS_FILE_INFO* info, void* user);
    void ParseThread();
    void ParseFileTime();
    int OnFrame(Tarvo::FrameSift::FS_FRAME_INFO* frame, Tarvo::FrameSift::FS_INDEX_INFO* index, int percent);
    int BuildEntry(Tarvo::FrameSift::FS_FRAME_INFO* frame, const Tarvo::FrameSift::FS_INDEX_INFO* index);

    IFileParserListener* m_pListener;
    uint32_t m_videoCount = 0;
    double m_playTime = 0.0;
    CSFThread m_thread;
    std::string m_path;
    std::atomic<int> m_stop{0};
    std::atomic<int> m_handle{0};
    int m_fileStreamType = 0;
    CSFKeySlots m_keys;
    int m_missingEncode = 0;
    bool m_firstVideo = false;
    bool m_firstKey = false;
    uint64_t m_resumePos = 0;
    CCheckFrame m_check;
    // The rate of an undated file's first key frame (0 = dated or not known): its time
    // range comes from the index builder's frame count.
    double m_undatedRate = 0.0;
};

} // namespace klplay
