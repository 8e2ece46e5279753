// FS_ParseIVS: decodes one frame of video-analysis metadata and hands the decoded
// records to a callback. Stateless and safe to call from any number of threads.
#pragma once

#include "framesift/FSPublicDefs.h"

#include "framesift/FSError.h"
#include "framesift/IVSRecords.h"
#include "framesift_export.h"

#ifndef FS_CALLBACK
#define FS_CALLBACK // Windows API calling convention on 32-bit Windows; nothing on Linux
#endif

FS_EXTERN_C_BEGIN

// Called once per decoded record set, on the calling thread, before FS_ParseIVS returns.
// recordType: FS_IVS_RECORD_TYPE (IVSRecords.h); records may be null (size 0).
// The records and whatever they point to are freed when the callback returns, except
// FS_IVS_OBJECT::faceData, which points into the caller's input. The result is ignored.
typedef int(FS_CALLBACK* FS_IVS_CALLBACK)(int recordType, void* records, int size, void* user);

// Decodes `length` bytes of metadata of the given parse type (0, 1, 2, 3 or 21,
// FS_IVS_PARSE_TYPE). Returns 0 or an error code of FSError.h:
// 6 bad arguments, 9 damaged object data, 13 out of memory, 15 unknown version,
// 16 too many objects, 17 unknown parse type, 18 data too short or counts out of range.
// Records delivered before a failure stay delivered.
FRAMESIFT_EXPORT int FS_CALLBACK FS_ParseIVS(const unsigned char* data, int length, int parseType,
                                             FS_IVS_CALLBACK callback, void* user);
FS_EXTERN_C_END
