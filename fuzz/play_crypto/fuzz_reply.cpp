// The key-server reply reader on arbitrary text. The first byte picks the request kind the
// reply answers and the second the destination's size (up to the largest record and a
// little beyond); the destination sits on the heap with exactly that size, and nothing may
// be written when the reply is refused.
#include "CKeyServerClient.h"
#include "GmPrint.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
void Quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    klplay::SetGmPrintSink(Quiet);
    if (size < 2) return 0;
    int kind = data[0] % 11; // 0 and 10 are unknown kinds
    size_t room = data[1] % 160;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<uint8_t> destination(room);
    if (room) std::memset(destination.data(), 0xA5, room);
    int rc = klplay::CKeyServerClient::parseReply(text.c_str(), kind, room ? destination.data() : nullptr, room);
    if (rc == -204)
        for (uint8_t b : destination)
            if (b != 0xA5) std::abort();
    return 0;
}
