// Decoders of the metadata layouts behind FS_ParseIVS. Each returns an error code of
// FSError.h (0 success) and calls back once per decoded record set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Tools/FSLog.h"
#include "framesift/FSParseIVS.h"

namespace Tarvo {
namespace FrameSift {

extern const char* const kIvsSource;

// Whether debug lines would pass the log filter; the field-by-field lines of the decoders
// are built only then.
bool IvsDebugEnabled();

struct IvsSink {
    FS_IVS_CALLBACK callback;
    void* user;
    void Deliver(int recordType, void* records, size_t size) const
    {
        callback(recordType, records, static_cast<int>(size), user);
    }
};

int ParseIVSTrack(const uint8_t* data, size_t length, const IvsSink& sink);
int ParseIVSTrackEx(const uint8_t* data, size_t length, const IvsSink& sink);
int ParseIVSTrackEx2(const uint8_t* data, size_t length, const IvsSink& sink);
int ParseIVSTrackEx3(const uint8_t* data, size_t length, const IvsSink& sink);
int ParseIVSTrackEx15(const uint8_t* data, size_t length, const IvsSink& sink);
// One 0xA1 segment of parse type 2 (the segment's bytes, length as its header gives it).
int ParseIVSTrackA1(const uint8_t* segment, size_t length, const IvsSink& sink);
// One common-object segment of parse type 2.
int ParseIVSCommonObj(const uint8_t* segment, size_t length, const IvsSink& sink);

} // namespace FrameSift
} // namespace Tarvo

#define IVS_DEBUG(fmt, ...)                                                                          \
    do {                                                                                             \
        if (::Tarvo::FrameSift::IvsDebugEnabled())                                                   \
            FS_LOG(::Tarvo::FrameSift::FS_LOG_DEBUG, ::Tarvo::FrameSift::kIvsSource, fmt, ##__VA_ARGS__); \
    } while (0)
