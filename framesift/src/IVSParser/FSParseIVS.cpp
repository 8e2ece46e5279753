// The exported entry of the analysis-metadata parser.
#include "framesift/FSParseIVS.h"

#include "IVSParser/IVSParser.h"
#include "Tools/FSLog.h"

#include "vuzaz3/LogFilter.h"

namespace Tarvo {
namespace FrameSift {

// Asks the logging library for its print level on each call, so a level changed at run time takes
// effect at the next debug line.
bool IvsDebugEnabled()
{
    return Tarvo::Vuzaz::getPrintLogLevel() >= FS_LOG_DEBUG;
}

} // namespace FrameSift
} // namespace Tarvo

using namespace Tarvo::FrameSift;

// Checks the arguments, then hands the bytes to the one decoder that parseType names and returns
// that decoder's code unchanged. The callback and user pointer travel together in a sink on this
// stack frame.
extern "C" FRAMESIFT_EXPORT int FS_CALLBACK FS_ParseIVS(const unsigned char* data, int length, int parseType,
                                                        FS_IVS_CALLBACK callback, void* user)
{
    if (!data || length <= 0) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[FS_ParseIVS] input param buffer %p,len %d is invailed! ",
               static_cast<const void*>(data), length);
        return FS_ERR_PARAM;
    }
    if (!callback) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[FS_ParseIVS] callback is null");
        return FS_ERR_PARAM;
    }
    const IvsSink sink{callback, user};
    // The length is known to be positive here; a negative one would turn into a huge size_t.
    const size_t n = static_cast<size_t>(length);
    switch (parseType) {
    case FS_IVS_PARSE_TRACK: return ParseIVSTrack(data, n, sink);
    case FS_IVS_PARSE_TRACK_EX: return ParseIVSTrackEx(data, n, sink);
    case FS_IVS_PARSE_TRACK_EX2: return ParseIVSTrackEx2(data, n, sink);
    case FS_IVS_PARSE_TRACK_EX3: return ParseIVSTrackEx3(data, n, sink);
    case FS_IVS_PARSE_TRACK_EX15: return ParseIVSTrackEx15(data, n, sink);
    default:
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[FS_ParseIVS] ivs parsetype %d is invailed ", parseType);
        return FS_ERR_IVS_PARSE_TYPE;
    }
}
