// Pre-recording: while nothing is recorded, the port's frames go to a ring of files in a
// folder, a new file at every key frame; Start copies the ring, oldest file first, into
// the main file, and from then on frames go straight to it.
#pragma once

#include "MediaTool/CDataRecorder.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <string>

namespace klplay {

class CPreRecord : public CDataRecorder, public IPreRecordFront {
public:
    static constexpr int kMaxRing = 60;

    explicit CPreRecord(int port = 0);
    ~CPreRecord() override;

    // Keeps (seconds + 1) / 2 files, at most 60. 0 with error 25 when a file cannot be made.
    int Setup(int seconds, const char* folder) override;
    // Opens the main file and copies the ring into it; 0 with error 25 when it cannot be made.
    int Start(const char* path) override;
    // The bytes written: into the main file once started, else into the ring.
    int Write(const SF_FRAME_INFO* frame) override { return WritePre(frame); }
    int Stop() override { return Close(); }
    int WritePre(const SF_FRAME_INFO* frame);

    using CDataRecorder::Write;
    int Close() override;

    // The path of ring file `index`.
    std::string RingPath(int index) const;
    int GetRingSize() const { return m_nRingSize; }

private:
    void CloseRing();

    int m_nRingSize = 0;
    int m_nPort;
    int m_nCurrent = -1;
    CSFFile m_ring[kMaxRing];
    uint32_t m_nLength[kMaxRing] = {};
    std::string m_folder;
    bool m_bMainOpen = false;
    CSFMutex m_ringMutex;
};

} // namespace klplay
