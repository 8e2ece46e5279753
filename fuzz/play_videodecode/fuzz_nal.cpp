// The NAL splitter on any bytes: every unit must lie inside the input, start with a
// start code and follow the previous one.
#include "VideoDecode/SvacNalSplitter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    klplay::SvacNalSplitter splitter(data, int(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    const uint8_t* unit = nullptr;
    int length = 0;
    const uint8_t* last = data;
    while (splitter.Next(&unit, &length)) {
        if (unit < last || length < 4 || unit + length > data + size || unit[0] != 0 || unit[1] != 0 ||
            unit[2] != 1) {
            std::abort();
        }
        last = unit + length;
    }
    return 0;
}
