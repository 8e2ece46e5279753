// FS_ParseIVS on arbitrary bytes. The first byte picks the parse type (including unknown
// ones); the callback touches every byte of every record and of what the records point to,
// so a wrong size or a dangling pointer shows under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framesift/FSParseIVS.h"

#ifdef IVS_FUZZ_QUIET_LOG
#include "vuzaz3/LogFilter.h"
#endif

using namespace Tarvo::FrameSift;

namespace {

volatile uint32_t g_sink;

void Touch(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += b[i];
    g_sink = g_sink + sum;
}

int FS_CALLBACK OnRecords(int type, void* records, int size, void* user)
{
    const auto* input = static_cast<const uint8_t* const*>(user);
    if (size < 0 || (records == nullptr) != (size == 0)) std::abort();
    if (!records) return 0;
    Touch(records, static_cast<size_t>(size));
    switch (type) {
    case FS_IVS_RECORD_A1_LIST: {
        const auto* list = static_cast<const FS_IVS_A1_LIST*>(records);
        Touch(list->objects, static_cast<size_t>(list->size));
        break;
    }
    case FS_IVS_RECORD_TRAFFIC: {
        const auto* t = static_cast<const FS_IVS_TRAFFIC*>(records);
        for (size_t i = 0; i < static_cast<size_t>(size) / sizeof *t; ++i)
            for (int p = 0; p < t[i].planCount; ++p) {
                Touch(&t[i].plans[p], sizeof t[i].plans[p]);
                Touch(t[i].plans[p].regions, t[i].plans[p].regionCount * sizeof(FS_IVS_TRAFFIC_REGION));
            }
        break;
    }
    case FS_IVS_RECORD_OBJECT: {
        const auto* o = static_cast<const FS_IVS_OBJECT*>(records);
        for (size_t i = 0; i < static_cast<size_t>(size) / sizeof *o; ++i) {
            // Face data points into the input: its first byte must lie inside it.
            if (o[i].faceData && (o[i].faceData < input[0] || o[i].faceData >= input[1])) std::abort();
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

const int kTypes[] = {0, 1, 2, 3, 21, 5};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#ifdef IVS_FUZZ_QUIET_LOG
    static const bool quiet = (Tarvo::Vuzaz::setPrintLogLevel(0), true);
    (void)quiet;
#endif
    if (size < 1) {
        FS_ParseIVS(data, 0, 0, &OnRecords, nullptr);
        return 0;
    }
    const int type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const uint8_t* bounds[2] = {data + 1, data + size};
    FS_ParseIVS(data + 1, static_cast<int>(size - 1), type, &OnRecords, bounds);
    return 0;
}
