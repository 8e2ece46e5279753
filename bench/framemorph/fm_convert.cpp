// Converts one recording with the "FileToFile" component, as the desktop program does, and
// checks that it succeeded.
//   bench_framemorph_convert <source> <destination> [MP4|KAV|TS|...]
//   bench_framemorph_convert --patch-pmt <in.ts> <out.ts>   (stream type 6 becomes 0x90, A-law)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "framemorph/FrameMorphComponent.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/LogFilter.h"

using namespace Tarvo::FrameMorph;
using Tarvo::Component::Detail::CComponentHelper;

namespace {
// Bitwise CRC-32, most significant bit first, starting from all ones and with no final inversion,
// which is the form transport stream sections carry.
uint32_t mpegCrc(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Patches in one pass over a copy in memory. The PMT's PID is learned from the PAT, so a PMT ahead
// of the first PAT stays as it was, and so does a section that does not fit in its packet.
int patchPmt(const char* in, const char* out) {
    std::ifstream f(in, std::ios::binary);
    std::vector<uint8_t> ts((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int pmtPid = -1;
    for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
        uint8_t* pk = &ts[off];
        if (pk[0] != 0x47 || !(pk[1] & 0x40)) continue;
        const int pid = ((pk[1] & 0x1F) << 8) | pk[2];
        size_t at = 4;
        // An adaptation field sits before the payload: skip its length byte and the bytes it
        // counts.
        if ((pk[3] & 0x30) == 0x30) at += 1 + pk[4];
        if (at >= 188) continue;
        // The pointer byte says how far on the section starts. Without an adaptation field and
        // with pointer 0, that is byte 5 of the packet.
        at += 1 + pk[at];
        if (at + 12 > 188) continue;
        uint8_t* sec = pk + at;
        const size_t length = static_cast<size_t>(((sec[1] & 0x0F) << 8) | sec[2]);
        if (at + 3 + length > 188) continue;
        // 13 is the shortest length with one program in it: 5 header bytes, a 4-byte entry and the
        // 4-byte CRC. Only the first entry is read.
        if (pid == 0 && sec[0] == 0 && length >= 13) {
            pmtPid = ((sec[10] & 0x1F) << 8) | sec[11];
        } else if (pid == pmtPid && sec[0] == 2) {
            size_t i = 12 + static_cast<size_t>(((sec[10] & 0x0F) << 8) | sec[11]);
            // Offset of the CRC, where the stream entries stop. With length 23 and no program
            // descriptors, entries start at 12 and 17 and the loop ends at 22.
            const size_t end = 3 + length - 4;
            while (i + 5 <= end) {
                if (sec[i] == 6) sec[i] = 0x90;
                i += 5 + static_cast<size_t>(((sec[i + 3] & 0x0F) << 8) | sec[i + 4]);
            }
            // The changed type bytes invalidate the old CRC, so it is computed again and stored
            // high byte first.
            const uint32_t crc = mpegCrc(sec, end);
            for (int k = 0; k < 4; ++k) sec[end + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        }
    }
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
    return o ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && !std::strcmp(argv[1], "--patch-pmt")) return patchPmt(argv[2], argv[3]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <source> <destination> [type]\n", argv[0]);
        return 2;
    }
    Tarvo::Vuzaz::setPrintLogLevel(1);
    initFrameMorphComponentLibrary();
    Tarvo::Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
        "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
    // Null covers both a factory that was not found and one of another type.
    if (!factory) return 1;
    auto* f = static_cast<IFileToFile*>(CComponentHelper::makeComponentObject(factory->create("UNKNOWN ", argc > 3 ? argv[3] : "MP4")));
    if (!f || !f->open(argv[1], argv[2]) || !f->startTransform(FrameMorphNotice())) {
        std::fprintf(stderr, "cannot start: error %d\n", Tarvo::Vuzaz::getLastError());
        return 1;
    }
    unsigned percent = 0;
    while (f->getProcess(percent) && percent < 100) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The polling loop also ends when getProcess fails, so the exit code rests on what close
    // returns.
    const bool ok = f->close();
    if (!ok) std::fprintf(stderr, "conversion failed: error %d\n", Tarvo::Vuzaz::getLastError());
    CComponentHelper::release(f);
    return ok ? 0 : 1;
}
