// Records and callbacks of the file parsers: index entries, the file-information record and
// the frame and index callbacks.
//
// Index numbers:
// - FS_INDEX_INFO::index of an entry given to the frame callback, and of the entry passed
//   to FS_GetFrameByIndex, is the 0-based position of the frame in the file's index;
//   FS_GetOneIndex takes that 0-based number.
// - FS_GetAllIndex copies the entries as stored (0-based), except for MP4/MOV/3GP files
//   (stream type 15), whose copied entries carry the position plus one (1-based): pass
//   entry.index - 1 back to FS_GetFrameByIndex for those.
// - FS_FILE_INFO::duration is in seconds, except for ADTS AAC and MP3 files and slices
//   (milliseconds).
#pragma once

#include "framesift/FSPublicDefs.h"

#include "framesift/FSFrameInfo.h"

#ifndef FS_CALLBACK
#define FS_CALLBACK // Windows API calling convention on 32-bit Windows; nothing on Linux
#endif

FS_NAMESPACE_BEGIN

// Index entry of a file parser: 80 bytes.
typedef struct FS_INDEX_INFO {
    int64_t payloadoffset;  // absolute file offset of the payload
    int64_t frameoffset;    // absolute file offset of the frame
    int64_t index;          // entry number
    uint8_t reserved[56];
} FS_INDEX_INFO;
FS_STATIC_ASSERT(sizeof(FS_INDEX_INFO) == 80, "index entries are 80 bytes");

// File-information record: 128 bytes, the first 32 are eight unsigned 32-bit values.
typedef struct FS_FILE_INFO {
    uint32_t filelength;
    uint32_t createtime;
    uint32_t duration;
    uint32_t framecount;
    uint32_t videocount;
    uint32_t audiocount;
    uint32_t keyframecount;
    uint32_t maxframesize;
    uint8_t reserved[96];
} FS_FILE_INFO;
FS_STATIC_ASSERT(sizeof(FS_FILE_INFO) == 128, "file information records are 128 bytes");

FS_NAMESPACE_END

FS_EXTERN_C_BEGIN
// Frame callback of file parsers: (engine, frame record or null at the end, index entry or
// null, progress in percent, user value). Runs on the file parser's worker thread.
typedef int(FS_CALLBACK* FS_FRAME_CALLBACK)(void* parser, FS_NS FS_FRAME_INFO* frame,
                                            FS_NS FS_INDEX_INFO* index, int percent, void* user);
// Index callback: (engine, file-information record, user value).
typedef int(FS_CALLBACK* FS_INDEX_CALLBACK)(void* parser, FS_NS FS_FILE_INFO* info, void* user);
FS_EXTERN_C_END

