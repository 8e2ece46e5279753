/*
 * Delivers the picture shown last as a file, an encoded image in the caller's buffer or raw
 * planes, and finds and decodes the pictures of a file search. For a still, TakeShownPicture
 * copies the picture into a 4:2:0 buffer, it is scaled if asked, Encode turns it into an image,
 * and SaveDataToFile or GetPic hands that over. For a search, StartFileFrameDetect stores the
 * record and starts the file source's pass, OnFrameInfo feeds motion data to the detector, and
 * OnFileFrameInfo decodes the key frame of a found event for the callback. That callback has to be
 * set before the pass, since setting it creates the decoder. The detection lock guards the search
 * state, the picture lock the buffer behind GetLastYUVFrame.
 */
#include "PlayGraph/CGraphPictures.h"

#include "Common/FrameTypes.h"
#include "Common/CDateTime.h"
#include "Common/CFileProxy.h"
#include "Common/ConvertFrameInfo.h"
#include "Common/FilePath.h"
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "ImageProcessor/CImageConvert.h"
#include "PlayGraph/CCallbackScope.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"
#include "PlayMethod/CRefFramePool.h"
#include "SF_Platform/SFLastError.h"
#include "framesift/FrameSiftAPI.h"
#include "klplay/PlayAPI.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace klplay {

namespace {

// What a snapshot picture type stands for: a converter format and a JPEG quality.
struct PictureKind {
    int format;
    // Counts for JPEG; the other formats carry 0.
    int quality;
};

// Types 1 to 5 are JPEG with falling quality (3 gives 50), 6 is 24-bit BMP and 7 is TIFF. Other
// numbers, 0 included, fall back to 32-bit BMP instead of failing.
PictureKind KindOfPictureType(int pictureType)
{
    static const int kQualities[5] = {100, 70, 50, 30, 10};
    if (pictureType >= 1 && pictureType <= 5) {
        return {PICTURE_FORMAT_JPEG, kQualities[pictureType - 1]};
    }
    if (pictureType == 6) {
        return {PICTURE_FORMAT_BMP24, 0};
    }
    if (pictureType == 7) {
        return {PICTURE_FORMAT_TIFF, 0};
    }
    return {PICTURE_FORMAT_BMP32, 0};
}

// The folders of a file about to be written: 1 when the file's folder exists afterwards.
int MakeFolders(const char* path)
{
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    // The result is not looked at; the stat below decides, so a folder that was there before is as
    // good as a new one.
    CreateFileDirectory(path);
    std::string folder(path);
    const size_t slash = folder.find_last_of("/\\");
    // A bare file name goes to the working directory, which needs no folder. Both kinds of slash
    // separate.
    if (slash == std::string::npos) {
        return 1;
    }
    // "/a/b/x.bmp" is cut to "/a/b"; for "/x.bmp" the slash itself has to stay, or an empty path
    // would be checked.
    folder.resize(slash == 0 ? 1 : slash);
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int Encode(CImageConvert& convert, const uint8_t* yuv, int size, int width, int height, int yuvType, int format,
           int quality)
{
    // Catches an empty frame buffer and bad sizes before the converter sees them; 0 means failure,
    // as it does for the converter.
    if (yuv == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    return convert.Convert(yuv, size, width, height, yuvType, format, quality);
}

// The picture buffers of the frame-detection decoder: a pool of its own, so that the
// detection pass never takes buffers that the playing decoder needs.
class CFrameInfoPool : public IGetRefFrame {
public:
    int SetFrameSize(int width, int height) override { return m_pool.SetFrameSize(width, height); }
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override
    {
        return m_pool.GetRefFrame(inUse, allocate);
    }
    void ResetRefStates() override { m_pool.ResetStates(); }
    virtual ~CFrameInfoPool() = default;

private:
    // Outlives a single detection pass, as the decoder that draws on it does; ResetRefStates makes
    // it ready for the next found frame.
    CRefFramePool m_pool;
};

// The picture handed to the file-frame-info callback.
struct SF_FILEFRAME_PICTURE {
    // The type number the caller registered, not the converter's format constant.
    int32_t nType;
    // Points into the converter's buffer, which is gone after the callback returns; a receiver
    // that needs the bytes later must copy them.
    uint8_t* pData;
    int32_t nLength;
};

} // namespace

CGraphPictures::CGraphPictures(CPlayGraph& graph) : m_graph(graph) {}

CGraphPictures::~CGraphPictures() = default;

// ---- picture files

int CGraphPictures::SaveDataToFile(const char* path, const uint8_t* bytes, int length)
{
    // Written beside the target and renamed over it: a failed write leaves any earlier
    // file as it was and no partial one.
    std::string temp = std::string(path ? path : "") + ".XXXXXX";
    // mkstemp fills in the X's in place, so it needs the writable string. The new file lies in the
    // target's folder, which keeps the rename within one file system. A null path or negative
    // length takes the same way out as a failed creation.
    const int fd = path != nullptr && length >= 0 ? mkstemp(temp.data()) : -1;
    if (fd < 0) {
        SFSetLastError(kErrorCreateFile);
        SF_LOG(4, "Create file failed.\n");
        return 0;
    }
    // mkstemp creates the file for its owner alone; this lets others read the finished picture.
    fchmod(fd, 0644);
    bool ok = true;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
    // spinning.
    for (int done = 0; ok && done < length;) {
        const ssize_t n = write(fd, bytes + done, size_t(length - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? int(n) : 0;
    }
    // close stands on the left so that it runs even after a failed write, and its own error
    // counts, because some write errors show up only there.
    ok = close(fd) == 0 && ok;
    // The rename is tried only for a complete file; in both failure cases the temporary file is
    // removed.
    if (!ok || rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        SFSetLastError(kErrorCreateFile);
        SF_LOG(4, "Create file failed.\n");
        return 0;
    }
    return 1;
}

int CGraphPictures::ConvertToBmpFileEx(const uint8_t* yuv, int size, int width, int height, int type,
                                       const char* path, int depth)
{
    SF_LOG(5, "ConvertToBmpFileEx type:%d,depth:%d\n", type, depth);
    // The folder comes first, so a bad path is reported before the picture is encoded.
    if (!MakeFolders(path)) {
        SFSetLastError(kErrorCreateFolder);
        return 0;
    }
    CImageConvert convert;
    // Depth 1 asks for 24 bits per pixel; other values give 32.
    const int format = depth == 1 ? PICTURE_FORMAT_BMP24 : PICTURE_FORMAT_BMP32;
    if (!Encode(convert, yuv, size, width, height, 3, format, 0)) {
        SFSetLastError(kErrorBmp);
        return 0;
    }
    // The bytes belong to the converter, which therefore has to live until they are written.
    return SaveDataToFile(path, convert.GetBuffer(), convert.GetLength());
}

int CGraphPictures::ConvertToJpegFile(const uint8_t* yuv, int width, int height, int yuvType, int quality,
                                      const char* path)
{
    if (!MakeFolders(path)) {
        SFSetLastError(kErrorCreateFolder);
        SF_LOG(4, "Create Directory failed.\n");
        return 0;
    }
    CImageConvert convert;
    // The size of a 4:2:0 picture: 1920 x 1080 gives 3110400 bytes. With a bad width or height it
    // is 0 and Encode refuses the picture.
    const int size = width > 0 && height > 0 ? width * height * 3 / 2 : 0;
    if (!Encode(convert, yuv, size, width, height, yuvType, PICTURE_FORMAT_JPEG, quality)) {
        SFSetLastError(kErrorJpeg);
        SF_LOG(4, "Convert failed.\n");
        return 0;
    }
    return SaveDataToFile(path, convert.GetBuffer(), convert.GetLength());
}

int CGraphPictures::ConvertToTiffFile(const uint8_t* yuv, int size, int width, int height, int /*type*/,
                                      const char* path)
{
    if (!MakeFolders(path)) {
        SFSetLastError(kErrorCreateFolder);
        return 0;
    }
    CImageConvert convert;
    // Like the BMP path it passes the caller's byte count on, where the JPEG path works it out
    // from width and height.
    if (!Encode(convert, yuv, size, width, height, 3, PICTURE_FORMAT_TIFF, 0)) {
        SFSetLastError(kErrorTiff);
        return 0;
    }
    return SaveDataToFile(path, convert.GetBuffer(), convert.GetLength());
}

// Splits by format because the three writers report different error codes. The quality reaches
// only the JPEG writer.
int CGraphPictures::SavePicture(const uint8_t* yuv, int width, int height, int size, const char* path, int pictureType)
{
    const PictureKind kind = KindOfPictureType(pictureType);
    switch (kind.format) {
    case PICTURE_FORMAT_JPEG:
        return ConvertToJpegFile(yuv, width, height, 3, kind.quality, path);
    case PICTURE_FORMAT_TIFF:
        return ConvertToTiffFile(yuv, size, width, height, 0, path);
    default:
        // Translates the format back into the depth code that ConvertToBmpFileEx expects: 1 for 24
        // bits, 2 for 32.
        return ConvertToBmpFileEx(yuv, size, width, height, 0, path, kind.format == PICTURE_FORMAT_BMP24 ? 1 : 2);
    }
}

// ---- the shown picture

int CGraphPictures::TakeShownPicture(CYUVFrameBuffer* out, bool memoryOnly, int otherKind)
{
    // Returns 0 or an error code and leaves the last error alone; the callers set it. otherKind is
    // the code for a picture that is neither in memory nor on a surface.
    SF_PLAY_ENTRY shown;
    if (!m_graph.GetPlayMethod()->GetLastShownEntry(&shown)) {
        return kErrorNoPicture;
    }
    SF_YUV_FRAME picture = shown.stPicture; // an aligned copy of the packed field
    // A picture in memory is converted by the play method itself, so this case works with
    // memoryOnly as well.
    if (picture.nFrameType == kPictureMemory) {
        return m_graph.GetPlayMethod()->ConvertLastPicture(out) ? 0 : kErrorNoPicture;
    }
    if (memoryOnly) {
        return kErrorNoPicture;
    }
    if (picture.nFrameType == kPictureSurface) {
        // A surface has to go through Present before SaveFrame can copy it. Present works on the
        // local copy, so the entry taken from the play method stays as it was.
        if (!m_graph.GetVideoDecode()->Present(&picture) || !out->SaveFrame(&picture)) {
            return kErrorHardwareCopy;
        }
        return 0;
    }
    return otherKind;
}

int CGraphPictures::CatchPic(const char* path)
{
    CYUVFrameBuffer b;
    // A code other than 0 is an error. An unknown picture kind is reported here as a general
    // failure, while CatchPicEx reports it as no picture.
    if (const int code = TakeShownPicture(&b, false, kErrorFailed)) {
        SFSetLastError(code);
        return 0;
    }
    return ConvertToBmpFileEx(b.GetBuffer(), b.GetSize(), b.GetWidth(), b.GetHeight(), 0, path, 2);
}

int CGraphPictures::CatchPicEx(const char* path, int pictureType)
{
    CYUVFrameBuffer b;
    if (const int code = TakeShownPicture(&b, false, kErrorNoPicture)) {
        SFSetLastError(code);
        return 0;
    }
    return SavePicture(b.GetBuffer(), b.GetWidth(), b.GetHeight(), b.GetSize(), path, pictureType);
}

int CGraphPictures::CatchResizePic(const char* path, int width, int height, int pictureType)
{
    CYUVFrameBuffer b;
    // With memoryOnly set, a picture on a decoder surface is refused here, though CatchPicEx would
    // save it.
    if (const int code = TakeShownPicture(&b, true, kErrorNoPicture)) {
        SFSetLastError(code);
        return 0;
    }
    // A width or height below 1, or the picture's own size, skips the scaling and saves the
    // picture as it is.
    if (width > 0 && height > 0 && (width != b.GetWidth() || height != b.GetHeight())) {
        // Multiplied as size_t, so a large requested size does not overflow an int.
        const size_t bytes = size_t(width) * size_t(height) * 3 / 2;
        std::unique_ptr<uint8_t[]> scaled(new (std::nothrow) uint8_t[bytes]);
        if (!scaled) {
            SFSetLastError(kErrorNoMemory);
            return 0;
        }
        CImageConvert::ResizeYUV420(b.GetBuffer(), b.GetWidth(), b.GetHeight(), scaled.get(), width, height);
        // The save is finished before the scaled buffer goes out of scope.
        return SavePicture(scaled.get(), width, height, int(bytes), path, pictureType);
    }
    return SavePicture(b.GetBuffer(), b.GetWidth(), b.GetHeight(), b.GetSize(), path, pictureType);
}

int CGraphPictures::GetPic(SF_PIC_REQUEST* request, uint32_t* size, int format, int quality)
{
    CYUVFrameBuffer b;
    SF_PLAY_ENTRY shown;
    if (request == nullptr || !m_graph.GetPlayMethod()->GetLastShownEntry(&shown)) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    const SF_YUV_FRAME picture = shown.stPicture;
    const int pictureWidth = picture.nWidth[0];
    const int pictureHeight = picture.nHeight[0];
    // Pictures are scaled down, not up. A request of 0 x 0 passes, as it is not larger than the
    // picture.
    if (request->nWidth > pictureWidth || request->nHeight > pictureHeight) {
        SF_LOG(2, "outImage width:%d or height:%d larger than pic\n", int(request->nWidth), int(request->nHeight));
        return 0;
    }
    if (const int code = TakeShownPicture(&b, false, kErrorNoPicture)) {
        SFSetLastError(code);
        return 0;
    }
    int width = request->nWidth;
    int height = request->nHeight;
    // One missing dimension replaces both: 640 x 0 gives the full picture, not one 640 wide with
    // its height worked out.
    if (width < 1 || height < 1) {
        width = b.GetWidth();
        height = b.GetHeight();
    }
    // Points at the frame buffer or at the scaled copy; both are declared outside the branch so
    // that they live until the encoding.
    const uint8_t* source = b.GetBuffer();
    std::unique_ptr<uint8_t[]> scaled;
    if (width != b.GetWidth() || height != b.GetHeight()) {
        scaled.reset(new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 3 / 2]);
        if (!scaled) {
            SFSetLastError(kErrorNoMemory);
            return 0;
        }
        CImageConvert::ResizeYUV420(b.GetBuffer(), b.GetWidth(), b.GetHeight(), scaled.get(), width, height);
        source = scaled.get();
    }
    CImageConvert convert;
    // The encoded length is known only now, so the capacity is checked after the conversion. If
    // the buffer is too small or null, neither it nor the caller's size is touched.
    if (!Encode(convert, source, width * height * 3 / 2, width, height, 3, format, quality) ||
        uint32_t(convert.GetLength()) > request->nSize || request->pBuffer == nullptr) {
        SFSetLastError(kErrorBmp);
        return 0;
    }
    std::memcpy(request->pBuffer, convert.GetBuffer(), size_t(convert.GetLength()));
    if (size != nullptr) {
        *size = uint32_t(convert.GetLength());
    }
    return 1;
}

int CGraphPictures::GetPicBMP(uint8_t* buffer, uint32_t size, uint32_t* picSize)
{
    // The zero width and height ask GetPic for the picture's own size.
    SF_PIC_REQUEST request{buffer, size, 0, 0};
    return GetPic(&request, picSize, PICTURE_FORMAT_BMP32, 0);
}

int CGraphPictures::GetPicBMPEx(uint8_t* buffer, uint32_t size, uint32_t* picSize, int width, int height, int depth)
{
    SF_PIC_REQUEST request{buffer, size, width, height};
    return GetPic(&request, picSize, depth == 1 ? PICTURE_FORMAT_BMP24 : PICTURE_FORMAT_BMP32, 0);
}

int CGraphPictures::GetPicJPEG(uint8_t* buffer, uint32_t size, uint32_t* picSize, int quality)
{
    SF_PIC_REQUEST request{buffer, size, 0, 0};
    return GetPic(&request, picSize, PICTURE_FORMAT_JPEG, quality);
}

int CGraphPictures::GetPicTIFF(uint8_t* buffer, uint32_t size, uint32_t* picSize)
{
    SF_PIC_REQUEST request{buffer, size, 0, 0};
    return GetPic(&request, picSize, PICTURE_FORMAT_TIFF, 0);
}

int CGraphPictures::GetLastYUVFrame(SF_LAST_YUV_FRAME* record)
{
    if (record == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    SF_PLAY_ENTRY shown;
    // Pictures on decoder surfaces are refused; the snapshot methods can fetch them, this one
    // cannot.
    if (!m_graph.GetPlayMethod()->GetLastShownEntry(&shown) || shown.stPicture.nFrameType != kPictureMemory) {
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    // Held while the shared buffer is refilled and the record written, so two callers do not mix
    // their pictures.
    CSFAutoMutexLock guard(m_pictureLock);
    if (!m_graph.GetPlayMethod()->ConvertLastPicture(&m_lastYUV)) {
        SFSetLastError(kErrorCopyPicture);
        return 0;
    }
    const int width = m_lastYUV.GetWidth();
    const int height = m_lastYUV.GetHeight();
    uint8_t* y = m_lastYUV.GetBuffer();
    record->nZero = 0;
    // The planes point into m_lastYUV and are not copies: they hold this picture until the next
    // successful call converts another one over it.
    record->pPlane[0] = y;
    // The planes are packed without gaps: for 1920 x 1080, U starts at 2073600 and V at 2592000.
    // This is also why stride and width are equal below.
    record->pPlane[1] = y + size_t(width) * height;
    record->pPlane[2] = y + size_t(width) * height * 5 / 4;
    const int32_t strides[3] = {width, width / 2, width / 2};
    const int32_t heights[3] = {height, height / 2, height / 2};
    for (int i = 0; i < 3; ++i) {
        record->nStride[i] = strides[i];
        record->nWidth[i] = strides[i];
        record->nHeight[i] = heights[i];
    }
    // The date comes from the entry fetched at the top, before the conversion.
    const SF_FRAME_INFO& f = shown.stIndex.stFrameInfo;
    record->wYear = f.nYear;
    record->wMonth = f.nMonth;
    record->wDay = f.nDay;
    record->wHour = f.nHour;
    record->wMinute = f.nMinute;
    record->wSecond = f.nSecond;
    record->wMilliseconds = f.nMillisecond;
    return 1;
}

// ---- frame detection

int CGraphPictures::SetFileInfoFrameCallback(void* function, int imageType, void* user)
{
    m_nFileInfoImageType.store(imageType);
    {
        CSFAutoMutexLock guard(m_detectLock);
        // Made on the first real callback and kept when the callback is cleared, so setting one
        // again is cheap. If the creation failed, the next call tries again.
        if (function != nullptr && !m_pFrameInfoDecode) {
            m_pFrameInfoPool = std::make_shared<CFrameInfoPool>();
            m_pFrameInfoDecode.reset(CPlayFrontFactory::CreateVideoDecode(m_graph.GetPort()));
            if (m_pFrameInfoDecode) {
                // The decoder gets a bare pointer, so the pool must live at least as long as the
                // decoder.
                m_pFrameInfoDecode->SetRefFrameGetter(m_pFrameInfoPool.get());
                // One thread: the found frame's picture comes out of its own decode.
                m_pFrameInfoDecode->SetInt32(kKeyDecodeThreads, 1);
            }
        }
        // Both are stored under the detection lock, which a running detection holds while it loads
        // them, so it cannot pair a new function with the old user value.
        m_pFileInfoFunction.store(function);
        m_pFileInfoUser.store(user);
    }
    return m_graph.GetCallBackManager()->SetCallBack(kCbFileInfoFrame, function, user);
}

void CGraphPictures::KeepAnalyzePositionCallback(void* function, void* user)
{
    // Only kept here; OnFrameInfo calls it for the video entries it is given.
    m_pAnalyzePosFunction.store(function);
    m_pAnalyzePosUser.store(user);
}

int CGraphPictures::StartFileFrameDetect(const void* search)
{
    if (search == nullptr) {
        return 0;
    }
    // A new pass: the running one ends before its search record changes.
    m_graph.GetFileSource()->StopFrameDetect();
    {
        // Taken after the stop, not around it: the detection thread needs this lock in
        // OnFrameInfo, and a stop that waits for that thread while holding it would block both.
        CSFAutoMutexLock guard(m_detectLock);
        if (!m_pFrameSearch) {
            m_pFrameSearch.reset(new (std::nothrow) SF_FILEFRAME_SEARCH);
            if (!m_pFrameSearch) {
                return 0;
            }
        }
        // Copied, so the caller may free its record as soon as this returns.
        std::memcpy(m_pFrameSearch.get(), search, sizeof(SF_FILEFRAME_SEARCH));
        // The detector was set up with the former search; dropping it makes OnFrameInfo build one
        // for the new record at the next motion data.
        m_pMotionDetect.reset();
        std::memset(m_motionTime, 0, sizeof(m_motionTime));
    }
    return m_graph.GetFileSource()->StartFrameDetect();
}

int CGraphPictures::StopFileFrameDetect()
{
    return m_graph.GetFileSource()->StopFrameDetect();
}

void CGraphPictures::OnFrameInfo(SF_INDEX_INFO* entry, int last)
{
    if (entry == nullptr) {
        return;
    }
    CCallbackScope scope(m_graph.GetPort());
    const SF_FRAME_INFO& f = entry->stFrameInfo;
    int32_t date[7] = {f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond, f.nMillisecond};
    // A year of 0 means the frame carries no date of its own.
    if (f.nYear == 0 && entry->nAbsTime != 0) {
        // An index entry: its date is the absolute second.
        const CDateTime t(int64_t(entry->nAbsTime));
        const int32_t fields[7] = {t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond(), 0};
        std::memcpy(date, fields, sizeof(date));
    }
    // Held to the end, so the position callback, the detector and the events it reports run under
    // it.
    CSFAutoMutexLock guard(m_detectLock);
    if (f.nFrameType == kFrameVideo) {
        // Remembers the last video frame's date, for a pass whose final entry is not video.
        std::memcpy(m_motionTime, date, sizeof(m_motionTime));
        auto position = reinterpret_cast<PLAY_ANALYZEPOSITION_CALLBACK>(m_pAnalyzePosFunction.load());
        if (position != nullptr) {
            position(m_graph.GetPort(), m_motionTime, m_pAnalyzePosUser.load());
        }
    }
    // Without a decoder, a search record or one of the type bits 2 and 4, the pass reports
    // positions and nothing more.
    if (!m_pFrameInfoDecode || !m_pFrameSearch || (m_pFrameSearch->nType & 0x6) == 0) {
        return;
    }
    // Created when the first kDataMotion entry arrives, so files without motion data do without
    // it. kDataMotion2 feeds an existing detector but does not create one.
    if (f.nFrameSubType == kDataMotion && !m_pMotionDetect) {
        m_pMotionDetect.reset(new (std::nothrow) CMotionDetect);
        if (m_pMotionDetect) {
            m_pMotionDetect->SetCallBack(&m_graph);
            m_pMotionDetect->SetFrameInfo(m_pFrameSearch.get());
        }
    }
    // The body must start inside the frame; otherwise the subtraction below would give a huge
    // length.
    if (m_pMotionDetect && (f.nFrameSubType == kDataMotion || f.nFrameSubType == kDataMotion2) && f.pFrameData != nullptr &&
        f.pFrameBodyData >= f.pFrameData && f.pFrameBodyData <= f.pFrameData + f.nFrameLen) {
        // Index entries carry no body length: the body is the rest of the frame.
        const uint32_t room = uint32_t(f.pFrameData + f.nFrameLen - f.pFrameBodyData);
        // With 460 bytes from body start to frame end, a stated length of 0 or 900 gives 460 and
        // one of 200 stays 200, so reading stops at the frame's end.
        const uint32_t length = f.nFrameBodyLen != 0 && f.nFrameBodyLen < room ? f.nFrameBodyLen : room;
        m_pMotionDetect->InputData(f.pFrameBodyData, length);
    }
    // On the last entry the detector gets the closing time: the entry's own date if it is video,
    // else that of the last video frame.
    if (m_pMotionDetect && last) {
        m_pMotionDetect->SetTime(f.nFrameType == kFrameVideo ? date : m_motionTime);
    }
}

// A found event: the key frame at its start is read from the file, decoded by the
// detection decoder and handed to the file-frame-info callback as a picture of the
// stored type. Runs on the detection thread under the detection lock.
void CGraphPictures::OnFileFrameInfo(SF_FILEFRAME_RESULT* result)
{
    // The detection lock is already held, so it is not taken here. A failure on the way drops this
    // one event silently and the pass goes on.
    if (result == nullptr || result->pStartTime == nullptr || !m_pFrameInfoDecode) {
        return;
    }
    const int32_t* start = result->pStartTime;
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof(entry));
    // Whole seconds; the milliseconds of the start time are not used.
    const uint32_t when = MakeTime(start[0], start[1], start[2], start[3], start[4], start[5]);
    CFileStreamSource* source = m_graph.GetFileSource();
    if (!source->GetKeyFrameByTime(&entry, when) || source->GetSourcePath() == nullptr) {
        return;
    }
    SF_FRAME_INFO& f = entry.stFrameInfo;
    // A header longer than its frame, or an empty frame, marks an entry that cannot be read.
    if (f.nFrameLen == 0 || entry.nHeaderLen > f.nFrameLen) {
        return;
    }
    // The extra byte holds the zero set after reading.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(f.nFrameLen) + 1]);
    CFileProxy file;
    // A file object of its own leaves the read position of other readers alone. The 64-bit
    // position goes in as two halves: 0x100000200 becomes low 0x200 and high 1. A short read
    // counts as failure.
    if (!data || !file.Open(source->GetSourcePath(), 1, nullptr) ||
        !file.Seek(uint32_t(entry.filePos), int32_t(entry.filePos >> 32), 0) ||
        file.Read(data.get(), f.nFrameLen) != f.nFrameLen) {
        return;
    }
    file.Close();
    data[f.nFrameLen] = 0;
    // The index keeps positions only: the frame's own record comes from parsing it again
    // (a self-describing frame, as the recordings that carry motion data have).
    const int parser = FS_CreateFrameSift(int(f.nFrameLen) + 1024);
    if (parser == 0) {
        return;
    }
    // Frees the parser on each of the returns below. It lasts to the end of the function because
    // the parsed frame may point into the parser's memory while it is decoded.
    struct ParserGuard {
        int handle;
        ~ParserGuard() { FS_Destroy(handle); }
    } guard{parser};
    FS_ParseData(parser, data.get(), int(f.nFrameLen));
    Tarvo::FrameSift::FS_FRAME_INFO parsed{};
    if (FS_GetOneFrame(parser, &parsed) != 0 || parsed.frametype != 1) {
        return;
    }
    // Wipes the index's version of the record, so the frame length found there must not be needed
    // after this point.
    std::memset(&f, 0, sizeof(f));
    ConvertFrameInfo(&parsed, &f);
    if (f.pFrameBodyData == nullptr || f.nFrameBodyLen == 0) {
        return;
    }
    // The speed decides one input flag: it is set when playing at normal speed, within a
    // millionth.
    const float speed = m_graph.GetPlaySpeed();
    VIDEO_DECODE_INPUT input{nullptr,
                             f.pFrameBodyData,
                             int32_t(f.nFrameBodyLen),
                             1,
                             1,
                             std::fabs(speed - 1.0f) <= 0.000001f ? 0x80000000u : 0u,
                             0};
    SF_YUV_FRAME picture;
    std::memset(&picture, 0, sizeof(picture));
    // Each found frame is decoded on its own.
    m_pFrameInfoDecode->Reset();
    m_pFrameInfoPool->ResetRefStates();
    if (m_pFrameInfoDecode->DecodeBegin(&f, &input, &picture) <= 0 ||
        m_pFrameInfoDecode->Decode(&f, &input, &picture) <= 0) {
        return;
    }
    // The decoder can accept a frame without giving out its picture yet; GetFrame then fetches the
    // one held back and returns 0 when it has one.
    if (picture.nFrameType == kPictureNone && m_pFrameInfoDecode->GetFrame(&picture, 1) != 0) {
        return;
    }
    // As in TakeShownPicture, a surface has to be presented before it can be copied.
    if (picture.nFrameType == kPictureSurface && !m_pFrameInfoDecode->Present(&picture)) {
        return;
    }
    if (picture.nFrameType != kPictureMemory && picture.nFrameType != kPictureSurface) {
        return;
    }
    CYUVFrameBuffer b;
    if (!b.SaveFrame(&picture)) {
        return;
    }
    const int pictureType = m_nFileInfoImageType.load();
    // The same type numbers as for the snapshots, so type 3 is a JPEG of quality 50 here too.
    const PictureKind kind = KindOfPictureType(pictureType);
    CImageConvert convert;
    if (!Encode(convert, b.GetBuffer(), b.GetSize(), b.GetWidth(), b.GetHeight(), 3, kind.format, kind.quality)) {
        return;
    }
    // Loaded just before use, under the lock the setter also takes; after the callback has been
    // cleared the picture is simply discarded.
    auto callback = reinterpret_cast<PLAY_FILEINFOFRAME_CALLBACK>(m_pFileInfoFunction.load());
    if (callback != nullptr) {
        SF_FILEFRAME_PICTURE info{pictureType, convert.GetBuffer(), convert.GetLength()};
        callback(m_graph.GetPort(), &info, result, m_pFileInfoUser.load());
    }
}

} // namespace klplay
