// The conversion engine: one table of conversion handles (1..4095) behind the flat API and
// the components. Each handle owns a stream or file parser, a converter chosen by the
// output type, an optional output file and the caller's callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "conv/IStreamConv.h"
#include "engine/FMFile.h"
#include "engine/FMMutex.h"
#include "framesift/FSFileInfo.h"
#include "framemorph/FrameMorphAPI.h"

namespace Tarvo {
namespace FrameMorph {

struct StreamToStreamRecord;

struct ConversionRecord {
    int parser = 0;
    int nestedParser = 0;
    uint8_t* outputBuffer = nullptr;
    IStreamConv* converter = nullptr;
    FM_DATA_CALLBACK dataCallback = nullptr;
    FM_PROC_CALLBACK procCallback = nullptr;
    FM_FRAME_CALLBACK frameCallback = nullptr;
    void* user = nullptr;
    FM_NOTICE_CALLBACK noticeCallback = nullptr;
    void* noticeContext = nullptr;
    int outputType = -1;
    CFMFile outputFile;
    int outputMode = 2;
    uint8_t* key = nullptr;
    uint32_t keyLength = 0;
    uint32_t nestedCount = 0;
    int parseKind = -1;

    // Beside the engine's own fields: the file parser's deliveries and what the
    // conversion has achieved.
    std::mutex fileMutex;        // serialises the file parser's frame callback with the end
    bool fileStopped = false;    // no further frames are converted on the file path
    bool ended = false;          // endInput ran
    std::atomic<int> firstError{0};
    std::atomic<uint64_t> framesConverted{0};
    uint64_t framesPassed = 0;   // raw frames and pass-through frames handed out unchanged
    uint64_t damagedFrames = 0;
    std::string destination;     // the file output's path; empty for callback outputs
    int endResult = 0;           // what the first endInput reported

    ~ConversionRecord();
};

class CStreamConvManager {
public:
    static constexpr int kSlots = 4096;
    static constexpr int kBufferBytes = 1 << 20;
    static constexpr uint32_t kWriteBufferBytes = 1 << 20;

    static CStreamConvManager& instance();

    int openStream(int sourceType, int outputType, FM_DATA_CALLBACK data, FM_FRAME_CALLBACK frame, void* user,
                   FM_HANDLE* handle);
    int openProc(int sourceType, int outputType, FM_PROC_CALLBACK proc, FM_FRAME_CALLBACK frame, void* user,
                 FM_HANDLE* handle, int headerReserve);
    int openFile(int outputType, const char* destination, FM_HANDLE* handle, int headerReserve);
    int openFileToFile(int sourceType, int outputType, const char* destination, const char* source, FM_HANDLE* handle,
                       int headerReserve);
    int openFileToCallback(int sourceType, int outputType, const char* source, FM_PROC_CALLBACK proc, void* context,
                           FM_HANDLE* handle, int headerReserve);
    int openStreamToFile(int sourceType, int outputType, const char* destination, FM_HANDLE* handle,
                         int headerReserve);
    int openStreamToCallback(int sourceType, int outputType, FM_PROC_CALLBACK proc, void* context, FM_HANDLE* handle,
                             int headerReserve);

    int inputData(FM_HANDLE handle, const void* data, uint32_t length);
    // Converts what the parser and the audio encoder still hold, then finishes the container.
    // 7 when the output could not be written completely.
    int endInput(FM_HANDLE handle);
    int closeHandle(FM_HANDLE handle);
    int setKey(FM_HANDLE handle, int keyType, const void* key, uint32_t length);
    int setNoticeCallback(FM_NOTICE_CALLBACK fn, void* context, FM_HANDLE handle);
    int setConvertMode(FM_HANDLE handle, uint32_t low, uint32_t high);
    int getInfo(FM_HANDLE handle, const char* key);
    int getParseKind(FM_HANDLE handle, int* kind);
    int startFileParse(FM_HANDLE handle);
    int getFileProgress(FM_HANDLE handle, int* percent);
    int getBackupInfo(FM_HANDLE handle, FW_BACKUP_INFO* out);
    // The first hard error of the conversion (0 none) and the frames converted so far.
    int getError(FM_HANDLE handle);
    uint64_t getFramesConverted(FM_HANDLE handle);

    int setNamedParam(FM_HANDLE handle, const char* name, int64_t value);
    int getNamedParam(FM_HANDLE handle, const char* name, int64_t* value);
    int setNamedData(FM_HANDLE handle, const char* name, const void* data, uint32_t length);
    int getNamedData(FM_HANDLE handle, const char* name, void* buffer, uint32_t* length);

    int openStreamToStream(int outputType, StreamToStreamRecord** out);
    void closeStreamToStream(StreamToStreamRecord* record);

    // Probe of a source file: the parse kind of its detected stream type (0 none).
    static int probeParseKind(const char* source);
    // The converter of an output type, null for none.
    static IStreamConv* createConverter(int outputType);

private:
    CStreamConvManager();
    ~CStreamConvManager();

    struct Slot {
        CFMMutex mutex;
        ConversionRecord* record = nullptr;
        bool occupied = false;  // under m_claim: the number is taken (its record may follow)
    };

    int claim(ConversionRecord* record, FM_HANDLE* handle);
    int parseAndConvert(ConversionRecord* r, int parser, const void* data, uint32_t length, bool nested);
    int drainFrames(ConversionRecord* r, int parser, bool nested);
    int convertFrame(ConversionRecord* r, FS_FRAME_INFO& frame, bool nested);
    bool keyCheck(ConversionRecord* r, const FS_FRAME_INFO& frame);
    int finishConverter(ConversionRecord* r);
    // Frames that reached the output (written by the packager or handed out unchanged).
    static uint64_t framesWritten(ConversionRecord* r);
    // Removes the file output of a conversion that wrote no frame.
    static void removeEmptyOutput(ConversionRecord* r);
    int openFileOutput(ConversionRecord* r, const char* destination, int headerReserve);
    int makeParser(ConversionRecord* r, int sourceType, const char* source, bool probe);
    void noteError(ConversionRecord* r, int code);
    static int FileFrameCallback(void* parser, FS_FRAME_INFO* frame, FrameSift::FS_INDEX_INFO* index, int percent,
                                 void* user);

    Slot m_slots[kSlots];
    std::mutex m_claim;
};

}  // namespace FrameMorph
}  // namespace Tarvo
