// A stand-in for the outside EFS access library: serves the files of the folder named by
// FAKE_EFS_ROOT. Host "badhost" refuses the connection; the read of a file whose name
// begins with "slow" answers 0 bytes the number of times FAKE_EFS_ZEROS says before each
// real read. Every call is counted for the tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// The entry points take the callers' own record types, so that a call through their
// function pointers has the type the callers declare.
namespace Tarvo::FrameSift {
struct EFS_CONNECT_INFO;
}
namespace klplay {
struct EFS_FILE_STAT;
}

extern "C" {

struct FakeEfsLogin {
    const char* host;
    int32_t port;
    const char* user;
    const char* password;
};

struct FakeEfsCounters {
    int creates, opens, reads, zeroReads, closes, fileCloses;
    char lastUser[64], lastPassword[64], lastHost[64], lastPath[256];
    int lastPort, lastMode;
};

__attribute__((visibility("default"))) FakeEfsCounters g_fakeEfs;

namespace {
struct OpenFile {
    FILE* f = nullptr;
    bool slow = false;
    int zerosLeft = 0;
};
OpenFile g_files[16];
int g_error = 0;
} // namespace

__attribute__((visibility("default"))) int32_t efsGetLastError() { return g_error; }
__attribute__((visibility("default"))) int32_t isEFSHandleValid(int64_t h) { return h > 0; }
__attribute__((visibility("default"))) int32_t isEFSFileHandleValid(int64_t h) { return h > 0 && h <= 16 && g_files[h - 1].f; }

__attribute__((visibility("default"))) int64_t efsCreate(const Tarvo::FrameSift::EFS_CONNECT_INFO* info)
{
    // The record begins with the fields of FakeEfsLogin.
    const auto* login = reinterpret_cast<const FakeEfsLogin*>(info);
    ++g_fakeEfs.creates;
    std::snprintf(g_fakeEfs.lastUser, 64, "%s", login->user);
    std::snprintf(g_fakeEfs.lastPassword, 64, "%s", login->password);
    std::snprintf(g_fakeEfs.lastHost, 64, "%s", login->host);
    g_fakeEfs.lastPort = login->port;
    if (std::strcmp(login->host, "badhost") == 0) {
        g_error = 101;
        return -1;
    }
    return 1;
}

__attribute__((visibility("default"))) void efsClose(int64_t) {}

__attribute__((visibility("default"))) int64_t efsOpenFile(int64_t, const char* path, int mode)
{
    ++g_fakeEfs.opens;
    std::snprintf(g_fakeEfs.lastPath, 256, "%s", path);
    g_fakeEfs.lastMode = mode;
    const char* root = std::getenv("FAKE_EFS_ROOT");
    const std::string full = std::string(root ? root : ".") + "/" + path;
    for (int i = 0; i < 16; ++i) {
        if (!g_files[i].f) {
            g_files[i].f = std::fopen(full.c_str(), "rb");
            if (!g_files[i].f) {
                g_error = 2;
                return -1;
            }
            g_files[i].slow = std::strncmp(path, "slow", 4) == 0;
            return i + 1;
        }
    }
    return -1;
}

__attribute__((visibility("default"))) void efsCloseFile(int64_t h)
{
    ++g_fakeEfs.fileCloses;
    if (h > 0 && h <= 16 && g_files[h - 1].f) {
        std::fclose(g_files[h - 1].f);
        g_files[h - 1] = OpenFile{};
    }
}

__attribute__((visibility("default"))) int32_t efsRead(int64_t h, void* buffer, int32_t length)
{
    ++g_fakeEfs.reads;
    if (!isEFSFileHandleValid(h)) {
        return -1;
    }
    OpenFile& f = g_files[h - 1];
    if (f.slow) {
        if (f.zerosLeft == 0) {
            const char* z = std::getenv("FAKE_EFS_ZEROS");
            f.zerosLeft = z ? std::atoi(z) : 0;
        }
        if (f.zerosLeft > 0) {
            --f.zerosLeft;
            ++g_fakeEfs.zeroReads;
            if (f.zerosLeft == 0) {
                f.zerosLeft = -1; // the next read delivers
            }
            return 0;
        }
        f.zerosLeft = 0;
    }
    return int32_t(std::fread(buffer, 1, size_t(length), f.f));
}

__attribute__((visibility("default"))) int32_t efsSeek(int64_t h, int64_t offset, int32_t origin)
{
    if (!isEFSFileHandleValid(h)) {
        return 0;
    }
    return fseeko(g_files[h - 1].f, offset, origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET) == 0 ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t efsGetFileStat(int64_t h, klplay::EFS_FILE_STAT* stat)
{
    auto* record = reinterpret_cast<uint8_t*>(stat);
    if (!isEFSFileHandleValid(h)) {
        return 0;
    }
    struct stat st;
    if (fstat(fileno(g_files[h - 1].f), &st) != 0) {
        return 0;
    }
    const uint32_t created = 1000, modified = uint32_t(st.st_mtime);
    const int64_t size = st.st_size;
    std::memcpy(record + 4, &created, 4);
    std::memcpy(record + 8, &modified, 4);
    std::memcpy(record + 16, &size, 8);
    return 1;
}

} // extern "C"
