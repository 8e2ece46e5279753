// How the file parsers reach their files: paths bound to another file system by the
// foundation's hook are read through it (never the local file of the same name), a file
// cut short by someone else while it is parsed ends the parse instead of faulting, and what
// is neither a regular file nor a block device (a pipe, a folder, a character device) is
// refused without blocking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "FileParserSupport.h"
#include "ReferenceFileSupport.h"
#include "TestSupport.h"
#include "Tools/FSFile.h"
#include "vuzaz3/IFileSystem.h"

// This file's own names, apart from the other test sources built with it.
namespace FileAccessTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace V = Tarvo::Vuzaz;

namespace {
using Bytes = std::vector<uint8_t>;

std::string Folder(const std::string& name)
{
    const std::string dir = WorkDir() + "/access_" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A file system that serves each of its paths from another local file (a recorder disk
// stands in this way): the bytes seen through it differ from the local file's.
class RedirectFs : public V::IFileSystem {
public:
    std::map<std::string, std::string> targets;  // path -> file that serves it
    std::map<std::string, mode_t> kinds;         // path -> mode word its status reports
    std::mutex lock;
    int opens = 0;

    std::string Target(const char* path)
    {
        std::lock_guard<std::mutex> g(lock);
        const auto it = targets.find(path);
        return it == targets.end() ? std::string() : it->second;
    }
    void* fopen(const char* path, const char* mode) override
    {
        const std::string t = Target(path);
        if (t.empty()) return nullptr;
        {
            std::lock_guard<std::mutex> g(lock);
            ++opens;
        }
        return std::fopen(t.c_str(), mode);
    }
    int fclose(void* f) override { return std::fclose(static_cast<FILE*>(f)); }
    size_t fread(void* b, size_t s, size_t n, void* f) override { return std::fread(b, s, n, static_cast<FILE*>(f)); }
    size_t fwrite(const void* b, size_t s, size_t n, void* f) override
    {
        return std::fwrite(b, s, n, static_cast<FILE*>(f));
    }
    int fflush(void* f) override { return std::fflush(static_cast<FILE*>(f)); }
    int fseek(void* f, long o, int w) override { return std::fseek(static_cast<FILE*>(f), o, w); }
    long ftell(void* f) override { return std::ftell(static_cast<FILE*>(f)); }
    int fseek64(void* f, int64_t o, int w) override { return ::fseeko(static_cast<FILE*>(f), o, w); }
    int64_t ftell64(void* f) override { return ::ftello(static_cast<FILE*>(f)); }
    char* fgets(char* b, int n, void* f) override { return std::fgets(b, n, static_cast<FILE*>(f)); }
    int fputs(const char* t, void* f) override { return std::fputs(t, static_cast<FILE*>(f)); }
    int rename(const char*, const char*) override { return -1; }
    int remove(const char*) override { return -1; }
    long findfirst(const char*, V::FileInfo*) override { return -1; }
    int findnext(long, V::FileInfo*) override { return -1; }
    int findclose(long) override { return -1; }
    int mkdir(const char*) override { return -1; }
    int rmdir(const char*) override { return -1; }
    int statfs(const char*, uint64_t*, uint64_t*, uint64_t*) override { return -1; }
    int access(const char* path, int) override { return Target(path).empty() ? -1 : 0; }
    int stat(const char* path, V::FileInfo* info) override
    {
        std::lock_guard<std::mutex> g(lock);
        const auto k = kinds.find(path);
        if (k != kinds.end()) {
            std::memset(info, 0, sizeof *info);
            info->attributes = k->second;
            return 0;
        }
        const auto it = targets.find(path);
        struct stat st {};
        if (it == targets.end() || ::stat(it->second.c_str(), &st) != 0) return -1;
        std::memset(info, 0, sizeof *info);
        info->attributes = static_cast<uint32_t>(st.st_mode);
        info->size = static_cast<uint64_t>(st.st_size);
        return 0;
    }
};

// Binds a file system to a prefix for the lifetime of the object.
struct Bind {
    std::string prefix;
    Bind(const std::string& p, V::IFileSystem* fs) : prefix(p) { V::hookFileSystem(prefix.c_str(), fs); }
    ~Bind() { V::hookFileSystem(prefix.c_str(), nullptr); }
};
} // namespace

// A hooked path whose local namesake holds other bytes: detection, indexing and read-back
// all see the hooked file's bytes, and what ffprobe counts in it.
TEST(FileAccess, HookedPathIsReadThroughItsFileSystem)
{
    const std::string served = MadeFile("hook_served.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2.2 -c:v mjpeg -f avi");
    const std::string local = MadeFile("hook_local.wav", "-f lavfi -i sine=sample_rate=8000 -t 3.3 -c:a pcm_s16le -f wav");
    ASSERT_FALSE(served.empty());
    ASSERT_FALSE(local.empty());
    const std::string dir = Folder("hook");
    const std::string path = dir + "/disk/clip.avi";
    std::filesystem::create_directories(dir + "/disk");
    std::filesystem::copy_file(local, path);
    const ProbeCount probe = CountPackets(served);
    ASSERT_GT(probe.video, 0);

    RedirectFs fs;
    fs.targets[path] = served;
    Bind bind(dir + "/disk/", &fs);
    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    EXPECT_GT(fs.opens, 0);
    ASSERT_EQ(run.frames.size(), static_cast<size_t>(probe.video));
    EXPECT_EQ(run.summary.filelength, std::filesystem::file_size(served));
    const Bytes bytes = ReadFile(served);
    for (size_t i : {size_t(0), run.frames.size() / 2, run.frames.size() - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run.frames[i].info.frametype, FS_FRAME_VIDEO);
        FS_FRAME_INFO info;
        Bytes data;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, &data, nullptr), 0);
        const int64_t at = run.frames[i].index.frameoffset;
        ASSERT_LE(at + static_cast<int64_t>(data.size()), static_cast<int64_t>(bytes.size()));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + at));
    }
    FS_Destroy(run.handle);

    // The file object itself: no view of the local file, reads at an offset through the hook.
    CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), FS_FILE_READ);
    ASSERT_TRUE(f->IsOpen());
    int64_t n = -1;
    EXPECT_EQ(f->ReadView(1024, &n), nullptr);
    EXPECT_EQ(n, 0);
    uint8_t head[16] = {};
    ASSERT_TRUE(f->Seek(5, 0));
    ASSERT_EQ(f->ReadAt(100, head, sizeof head), 16);
    EXPECT_TRUE(std::equal(head, head + 16, bytes.begin() + 100));
    // ReadAt leaves the position where it was.
    ASSERT_EQ(f->Read(head, 4), 4);
    EXPECT_TRUE(std::equal(head, head + 4, bytes.begin() + 5));
}

// A file cut short while its frames are indexed: the parse ends normally with fewer frames,
// bytes that are gone read back as an error, and nothing faults.
TEST(FileAccess, FileCutShortWhileParsed)
{
    const std::string made =
        MadeFile("cut.wav", "-f lavfi -i sine=sample_rate=44100 -ac 2 -t 30 -c:a pcm_s16le -f wav");
    ASSERT_FALSE(made.empty());
    const std::string dir = Folder("cut");
    const Bytes bytes = ReadFile(made);
    ASSERT_GT(bytes.size(), 4u << 20);  // several read blocks

    ParseCount intact;
    ASSERT_TRUE(CountFrames(made, intact));
    ASSERT_GT(intact.audio, 8);
    {
        FileRun whole;
        ASSERT_TRUE(IndexFile(made, whole, 17));
        EXPECT_EQ(FS_GetLastError(whole.handle), FS_OK);
        FS_Destroy(whole.handle);
    }

    const std::string path = dir + "/cut.wav";
    WriteFile(path, bytes);
    static std::string g_path;
    g_path = path;
    FileRun run;
    // At the second frame the file shrinks to its first 64 KB.
    run.hook = [](FileRun*, size_t number) {
        if (number == 1) {
            EXPECT_EQ(::truncate(g_path.c_str(), 64 << 10), 0);
        }
    };
    ASSERT_TRUE(IndexFile(path, run, 17));
    EXPECT_EQ(run.percents.back(), 100);
    EXPECT_EQ(FS_GetLastError(run.handle), FS_ERR_FILE_READ);
    EXPECT_LT(run.frames.size(), static_cast<size_t>(intact.audio));
    ASSERT_GE(run.frames.size(), 2u);
    // Frames past the cut do not read back.
    const IndexedFrame& last = run.frames.back();
    FS_FRAME_INFO info;
    if (last.index.frameoffset + last.info.framedatalen > (64 << 10)) {
        EXPECT_EQ(ReadBack(run.handle, static_cast<int64_t>(run.frames.size() - 1), info, nullptr, nullptr),
                  FS_ERR_FILE_READ);
    }
    FS_Destroy(run.handle);

    // A view taken before the cut stays readable; the next one finds the end.
    WriteFile(path, bytes);
    CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), FS_FILE_READ);
    ASSERT_TRUE(f->IsOpen());
    int64_t n = 0;
    const uint8_t* view = f->ReadView(1 << 20, &n);
    ASSERT_NE(view, nullptr);
    // A view is at most what was asked for, and more than the part kept below.
    ASSERT_GT(n, 4096);
    ASSERT_LE(n, 1 << 20);
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    uint64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += view[i];
    EXPECT_TRUE(std::equal(view, view + 4096, bytes.begin()));
    EXPECT_GT(sum, 0u);
    EXPECT_EQ(f->ReadView(1 << 20, &n), nullptr);
    EXPECT_EQ(n, 0);
    uint8_t b[16];
    EXPECT_EQ(f->ReadAt(8192, b, sizeof b), 0);
    f->Close();
    std::filesystem::remove_all(dir);
}

// Pipes, folders and character devices are refused at once, by the file object and by the
// file parser functions, for every open mode; through a hook the status's mode word decides.
TEST(FileAccess, OnlyRegularFilesAndBlockDevicesOpen)
{
    const std::string dir = Folder("kinds");
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir + "/folder";
    std::filesystem::create_directories(folder);
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        for (int mode = FS_FILE_READ; mode <= FS_FILE_CREATE_WRITE; ++mode) {
            if (path == "/dev/null" && mode != FS_FILE_READ) continue;  // never emptied or written by a test
            CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), mode);
            EXPECT_FALSE(f->IsOpen()) << mode;
        }
        EXPECT_EQ(FS_CreateFileParser(path.c_str(), nullptr, nullptr), 0);
        EXPECT_EQ(FS_CreateFileHandle(0, path.c_str()), 0);
    }
    // What is still to be made opens for writing; a regular file in every mode.
    const std::string plain = dir + "/plain.bin";
    EXPECT_TRUE(CreateFileManipulate(plain.c_str(), FS_FILE_CREATE_WRITE)->IsOpen());
    for (int mode = FS_FILE_READ; mode <= FS_FILE_CREATE_WRITE; ++mode)
        EXPECT_TRUE(CreateFileManipulate(plain.c_str(), mode)->IsOpen()) << mode;

    RedirectFs fs;
    const std::string hooked = dir + "/disk/";
    fs.targets[hooked + "pipe"] = plain;
    fs.kinds[hooked + "pipe"] = S_IFIFO | 0600;
    fs.targets[hooked + "plain"] = plain;
    fs.targets[hooked + "device"] = plain;
    fs.kinds[hooked + "device"] = S_IFBLK | 0600;
    fs.targets[hooked + "unknown"] = plain;
    fs.kinds[hooked + "unknown"] = 0;  // a file system that gives no kind is trusted
    Bind bind(hooked, &fs);
    EXPECT_FALSE(CreateFileManipulate((hooked + "pipe").c_str(), FS_FILE_READ)->IsOpen());
    EXPECT_TRUE(CreateFileManipulate((hooked + "plain").c_str(), FS_FILE_READ)->IsOpen());
    EXPECT_TRUE(CreateFileManipulate((hooked + "device").c_str(), FS_FILE_READ)->IsOpen());
    EXPECT_TRUE(CreateFileManipulate((hooked + "unknown").c_str(), FS_FILE_READ)->IsOpen());
}

// Reading a local file to its end, by hand and by a whole parse, is quiet: the end of a file
// is no error, and nothing of the library reaches the standard output.
TEST(FileAccess, EndOfFileIsNoError)
{
    const std::string made = MadeFile("quiet.wav", "-f lavfi -i sine=sample_rate=8000 -t 2.2 -c:a pcm_s16le -f wav");
    ASSERT_FALSE(made.empty());
    testing::internal::CaptureStdout();
    {
        CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(made.c_str(), FS_FILE_READ);
        ASSERT_TRUE(f->IsOpen());
        std::vector<uint8_t> block(1 << 20);
        int64_t total = 0, n = 0;
        while ((n = f->Read(block.data(), static_cast<int64_t>(block.size()))) > 0) total += n;
        EXPECT_EQ(total, static_cast<int64_t>(std::filesystem::file_size(made)));
        EXPECT_EQ(f->Read(block.data(), 16), 0);
    }
    ParseCount parsed;
    EXPECT_TRUE(CountFrames(made, parsed));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
}
}  // namespace FileAccessTest_cpp
