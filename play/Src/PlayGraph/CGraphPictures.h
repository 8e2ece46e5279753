// A port's pictures: snapshots of the shown picture into files and caller buffers and the
// last picture's planes (API thread), the conversions of caller pictures into files, and
// the frame detection of a file (detection thread, under the detection lock): found frames
// decoded by a private decoder for the file-frame-info callback, motion events searched in
// the motion data frames. It asks the graph for the play method's shown picture, the
// decoder, the file source and the callback manager.
#pragma once

#include "FileSource/CMotionDetect.h"
#include "FileSource/ISFFileFrameInfoListener.h"
#include "ImageProcessor/CYUVFrameBuffer.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace klplay {

class CPlayGraph;
struct SF_PIC_REQUEST;
struct SF_LAST_YUV_FRAME;

class CGraphPictures {
public:
    explicit CGraphPictures(CPlayGraph& graph);
    ~CGraphPictures();
    CGraphPictures(const CGraphPictures&) = delete;
    CGraphPictures& operator=(const CGraphPictures&) = delete;

    // ---- snapshots of the shown picture ----
    int CatchPic(const char* path);
    int CatchPicEx(const char* path, int pictureType);
    int CatchResizePic(const char* path, int width, int height, int pictureType);
    int GetPic(SF_PIC_REQUEST* request, uint32_t* size, int format, int quality);
    int GetPicBMP(uint8_t* buffer, uint32_t size, uint32_t* picSize);
    int GetPicBMPEx(uint8_t* buffer, uint32_t size, uint32_t* picSize, int width, int height, int depth);
    int GetPicJPEG(uint8_t* buffer, uint32_t size, uint32_t* picSize, int quality);
    int GetPicTIFF(uint8_t* buffer, uint32_t size, uint32_t* picSize);
    int GetLastYUVFrame(SF_LAST_YUV_FRAME* record);

    // ---- frame detection ----
    int SetFileInfoFrameCallback(void* function, int imageType, void* user);
    // The analysis-position callback, also called by the detection pass.
    void KeepAnalyzePositionCallback(void* function, void* user);
    int StartFileFrameDetect(const void* search);
    int StopFileFrameDetect();
    // A frame of the detection pass (`last` on the last one).
    void OnFrameInfo(SF_INDEX_INFO* entry, int last);
    // A found event: its key frame decoded and handed to the file-frame-info callback.
    void OnFileFrameInfo(SF_FILEFRAME_RESULT* result);

    // ---- caller pictures into files ----
    static int SavePicture(const uint8_t* yuv, int width, int height, int size, const char* path, int pictureType);
    static int ConvertToBmpFileEx(const uint8_t* yuv, int size, int width, int height, int type, const char* path,
                                  int depth);
    static int ConvertToJpegFile(const uint8_t* yuv, int width, int height, int yuvType, int quality,
                                 const char* path);
    static int ConvertToTiffFile(const uint8_t* yuv, int size, int width, int height, int type, const char* path);
    static int SaveDataToFile(const char* path, const uint8_t* bytes, int length);

private:
    // 0 with the shown picture packed into `out`, else the error code (no picture, a
    // hardware copy failed, or `otherKind` for a picture of another kind).
    int TakeShownPicture(CYUVFrameBuffer* out, bool memoryOnly, int otherKind);

    CPlayGraph& m_graph;
    CSFMutex m_pictureLock;
    // The last picture copy that PLAY_GetLastYUVFrame hands out.
    CYUVFrameBuffer m_lastYUV;
    CSFMutex m_detectLock;
    std::unique_ptr<SF_FILEFRAME_SEARCH> m_pFrameSearch;
    // The decoder's picture buffers outlive it (its close resets them).
    std::shared_ptr<IGetRefFrame> m_pFrameInfoPool;
    std::unique_ptr<IVideoDecodeFront> m_pFrameInfoDecode;
    std::unique_ptr<CMotionDetect> m_pMotionDetect;
    int32_t m_motionTime[7] = {};
    std::atomic<int> m_nFileInfoImageType{0};
    std::atomic<void*> m_pFileInfoFunction{nullptr};
    std::atomic<void*> m_pFileInfoUser{nullptr};
    std::atomic<void*> m_pAnalyzePosFunction{nullptr};
    std::atomic<void*> m_pAnalyzePosUser{nullptr};
};

} // namespace klplay
