// The error codes the PLAY_ functions leave as the thread's last error
// (PLAY_GetLastError). The numbers are what callers see and never change.
#pragma once

#include <cstdint>

namespace klplay {

enum PlayError : int32_t {
    kErrorNone = 0,
    kErrorFailed = 1,            // the source, parser, index or sound output failed
    kErrorParameter = 2,         // null pointer or value out of range
    kErrorOrder = 3,             // the call does not fit the port's state
    kErrorPortBusy = 4,          // the port is in use, or no port is free
    kErrorPortClosed = 5,        // the port is closed, or not in the play group
    kErrorPortRange = 6,         // port number outside 0..511
    kErrorGroupMember = 7,       // already a member of the play group
    kErrorOpenFile = 8,          // the file could not be opened
    kErrorNotSupported = 9,      // function or variant not supported
    kErrorWindow = 10,           // the window handle is not a window
    kErrorPlayMethod = 11,       // the frame clock could not be started
    kErrorSpeedRange = 12,       // play speed outside 1/64..64
    kErrorNotFile = 13,          // needs a port opened on a file
    kErrorStreamMode = 14,       // bad stream open mode, or not a real-time stream
    kErrorNoPicture = 15,        // no decoded picture is available
    kErrorNoIndex = 16,          // the frame index is not built yet
    kErrorIndexExists = 17,      // an index exists, none can be imported
    kErrorNoFileTime = 18,       // the file's total length is not known yet
    kErrorCreateThread = 19,     // a thread could not be created
    kErrorCreateEvent = 20,      // an event could not be created
    kErrorSoundMode = 21,        // the other sound mode (exclusive/shared) is active
    kErrorSoundShared = 22,      // already in the shared-sound set
    kErrorSoundNotShared = 23,   // not in the shared-sound set
    kErrorCreateFolder = 24,     // the output file's folder could not be created
    kErrorCreateFile = 25,       // the output file could not be created
    kErrorCopyPicture = 26,      // the last picture could not be copied out
    kErrorJpeg = 27,             // conversion to JPEG failed
    kErrorBmp = 28,              // conversion to BMP failed, or the buffer is too small
    kErrorTiff = 29,             // conversion to TIFF failed
    kErrorHardwareCopy = 30,     // a hardware picture could not be copied to memory
    kErrorNoRender = 31,         // a display region's renderer could not be made
    kErrorIndexExport = 32,      // the index cannot be exported for this stream type
    kErrorNoWritableRecord = 33, // data written while no writable recording runs
    kErrorCreateRecorder = 34,   // a recorder of that kind could not be made
    kErrorRecorderOpen = 35,     // the recorder's output or the timed picture failed
    kErrorNoFrameRate = 36,      // the frame rate is unknown
    kErrorCreateCapture = 37,    // the capture device could not be made
    kErrorStartCapture = 38,     // capture could not be started
    kErrorKey = 39,              // the key was not accepted
    kErrorInputRefused = 40,     // source buffer full, or the stream lags too far
    kErrorNoMemory = 41,         // not enough memory
};

} // namespace klplay
