// The file analyzers on arbitrary files held in memory: built once per file class with
// FUZZ_FILE_TYPE set (the whole input is the file), and once for all classes (the first byte
// picks the class, the rest is the file). The work is FuzzOneFile, compiled once.
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#ifdef FUZZ_FILE_TYPE
    return FuzzOneFile(FUZZ_FILE_TYPE, data, size);
#else
    static const int kTypes[] = {8,   15,  194, 155, 156, 12,  7,   31,  9,   140, 18,
                                 14,  17,  22,  23,  1,   25,  26,  129, 130, 131, 132,
                                 133, 134, 137, 138, 139, 142, 143, 144, 150, 148, 146};
    if (size < 1) return 0;
    return FuzzOneFile(kTypes[data[0] % (sizeof kTypes / sizeof *kTypes)], data + 1, size - 1);
#endif
}
