/*
 * Builds the numbered path of a recording segment.
 */
#include "MediaTool/IDataRecorder.h"

namespace klplay {

std::string MakeSegmentPath(const std::string& base, int number)
{
    const size_t slash = base.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = base.rfind('.');
    const std::string suffix = "_" + std::to_string(number);
    // For "/r/a.kav" and 2, the dot at 4 lies past nameStart 3, giving "/r/a_2.kav".
    if (dot == std::string::npos || dot < nameStart) {
        return base + suffix;
    }
    return base.substr(0, dot) + suffix + base.substr(dot);
}

} // namespace klplay
