// The key-server reply reader on arbitrary text, with a destination as large as any reply
// may fill; a sentinel after it must stay untouched.
#include "CKeyServerClient.h"
#include "GmPrint.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
void Quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    klplay::SetGmPrintSink(Quiet);
    std::string text(reinterpret_cast<const char*>(data), size);
    uint8_t destination[160 + 16];
    std::memset(destination, 0xA5, sizeof(destination));
    klplay::CKeyServerClient::parseReply(text.c_str(), destination);
    for (size_t i = 160; i < sizeof(destination); ++i)
        if (destination[i] != 0xA5) std::abort();
    return 0;
}
