// Conversions between the analyzers' frame records, the flat API's record and the
// key/value frame maps.
#pragma once

#include "framesift/FSFrameInfo.h"

namespace Tarvo {
namespace FrameSift {

// Fills every field FS_FRAME_INFO carries from a record pair; bytes not carried
// (the reserved ones) are left as they are. `ext` may be null (read as zeros).
void BuildFrameInfo(const FS_FRAME_RECORD& record, const FS_FRAME_EXT* ext,
                     FS_FRAME_INFO& info);
// The reverse, as the file parser's frame callback needs it.
void FrameInfoToRecord(const FS_FRAME_INFO& info, FS_FRAME_RECORD& record,
                        FS_FRAME_EXT& ext);

// Numbering of the key/value frame maps.
int MapFrameType(int frametype);
int MapFrameSubtype(int framesubtype);
int MapEncodeType(int frametype, int encodetype);
int MapStreamType(int streamtype);
int MapValidCode(int valid);
// Parse type of a stream type: 1 stream only, 2 file only, 3 both, 0 not parseable.
int GetParseTypeOf(int streamtype);
// Stream type of a factory name ("KLAV", "PS", ...); 0 for "UNKNOWN" or an unknown name.
int StreamTypeOfName(const char* name);

// Writes the key/value frame map of a record pair, key by key in the documented order,
// through `put`. A key written twice is meant to keep the later value.
typedef void (*FrameMapPut)(void* context, const char* key, int64_t value);
void WriteFrameMap(const FS_FRAME_RECORD& record, const FS_FRAME_EXT* ext,
                                    FrameMapPut put, void* context);

} // namespace FrameSift
} // namespace Tarvo
