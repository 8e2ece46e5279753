// Error codes of the stream parser: one numbering for all its parts, 0 = success.
#pragma once

#include "framesift/FSPublicDefs.h"

#include "framesift_export.h"

FS_NAMESPACE_BEGIN

FS_ENUM(FS_ERROR, int) {
    FS_OK = 0,
    FS_ERR_INVALID_HANDLE = 1,
    FS_ERR_FILE_TYPE = 2,
    FS_ERR_STREAM_TYPE = 3,
    FS_ERR_CREATE_THREAD = 4,
    FS_ERR_CLOSE_THREAD = 5,
    FS_ERR_PARAM = 6,
    FS_ERR_INDEX_RANGE = 7,
    FS_ERR_FILE_SIZE_ZERO = 8,
    FS_ERR_BAD_FORMAT = 9,
    FS_ERR_FILE_READ = 10,
    FS_ERR_FILE_OPEN = 11,
    FS_ERR_BUFFER_OVERFLOW = 12,
    FS_ERR_NO_MEMORY = 13,
    FS_ERR_LIST_EMPTY = 14,
    FS_ERR_IVS_VERSION = 15,
    FS_ERR_IVS_OBJECT_COUNT = 16,
    FS_ERR_IVS_PARSE_TYPE = 17,
    FS_ERR_IVS_TOO_SHORT = 18,
};

FS_NAMESPACE_END

FS_EXTERN_C_BEGIN
// Stores a pointer to the text of `code`; 6 when `text` is null, else 0.
FRAMESIFT_EXPORT int FS_ErrorToString(int code, const char** text);
FS_EXTERN_C_END
