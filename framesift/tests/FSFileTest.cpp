// Files of the parser: local files in every mode, the null file, EFS path splitting, EFS
// files over a scripted access library, and the real loading of that library from the
// parser's own folder.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Tools/EfsFile.h"
#include "Tools/FSFile.h"
#include "Tools/FSTools.h"
#include "framesift/FSParseIVS.h"

using namespace Tarvo::FrameSift;
namespace fs = std::filesystem;

namespace {

std::string TestDir(const std::string& name)
{
    const fs::path dir = fs::path(FRAMESIFT_TEST_WORK) / ("file-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsNull(const CFSSmartPtr<IFileManipulate>& f)
{
    return f && std::string(f->GetFileName()) == "Null" && f->GetLength() == 1 && !f->IsOpen();
}

// ---- local files -------------------------------------------------------------------------

TEST(FSFile, ModesOfLocalFiles)
{
    const std::string dir = TestDir("modes");
    const std::string path = dir + "/a.bin";

    // Mode 4 creates (or empties) a file for writing.
    {
        auto f = CreateFileManipulate(path.c_str(), FS_FILE_CREATE_WRITE);
        ASSERT_TRUE(f->IsOpen());
        EXPECT_EQ(f->Write("0123456789", 10), 10);
        EXPECT_EQ(std::string(f->GetFileName()), path);
        EXPECT_EQ(f->Read(nullptr, 0), 0);
    }
    EXPECT_EQ(ReadText(path), "0123456789");

    // Mode 0 reads; seeks from the start, the current place and the end.
    {
        auto f = CreateFileManipulate(path.c_str(), FS_FILE_READ);
        ASSERT_TRUE(f->IsOpen());
        EXPECT_EQ(f->GetLength(), 10);
        char b[16] = {};
        EXPECT_EQ(f->Read(b, 3), 3);
        EXPECT_EQ(std::string(b, 3), "012");
        EXPECT_TRUE(f->Seek(2, 1));
        EXPECT_EQ(f->Read(b, 1), 1);
        EXPECT_EQ(b[0], '5');
        EXPECT_TRUE(f->Seek(-2, 2));
        EXPECT_EQ(f->Read(b, 16), 2);
        EXPECT_EQ(std::string(b, 2), "89");
        EXPECT_TRUE(f->Seek(1, 0));
        // An unknown origin is accepted and moves nothing.
        EXPECT_TRUE(f->Seek(7, 7));
        EXPECT_EQ(f->Read(b, 1), 1);
        EXPECT_EQ(b[0], '1');
        EXPECT_EQ(f->Write("x", 1), 0);  // opened for reading only
    }

    // Mode 2 writes into the file without emptying it; mode 3 empties it.
    {
        auto f = CreateFileManipulate(path.c_str(), FS_FILE_READ_WRITE);
        ASSERT_TRUE(f->IsOpen());
        EXPECT_TRUE(f->Seek(4, 0));
        EXPECT_EQ(f->Write("AB", 2), 2);
    }
    EXPECT_EQ(ReadText(path), "0123AB6789");
    {
        auto f = CreateFileManipulate(path.c_str(), FS_FILE_CREATE_READ_WRITE);
        ASSERT_TRUE(f->IsOpen());
        EXPECT_EQ(f->GetLength(), 0);
        EXPECT_EQ(f->Write("xyz", 3), 3);
        EXPECT_TRUE(f->Seek(0, 0));
        char b[4] = {};
        EXPECT_EQ(f->Read(b, 3), 3);
        EXPECT_EQ(std::string(b, 3), "xyz");
    }
    // Mode 1 writes a new file from the start.
    {
        auto f = CreateFileManipulate(path.c_str(), FS_FILE_WRITE);
        ASSERT_TRUE(f->IsOpen());
        EXPECT_EQ(f->Write("q", 1), 1);
    }
    EXPECT_EQ(ReadText(path), "q");
}

// Views of a local file opened for reading: the bytes from the position on, window by
// window, whatever the file offset, into page-aligned memory; the last view stays readable at the end; a file that grows
// is followed; files opened for writing and the null file give no view (callers read).
TEST(FSFile, ReadViewsFollowTheFile)
{
    const std::string dir = TestDir("views");
    const std::string path = dir + "/v.bin";
    std::string bytes(3 * 1048576 + 123, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteText(path, bytes);

    CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), FS_FILE_READ);
    ASSERT_TRUE(f && f->IsOpen());
    ASSERT_TRUE(f->Seek(4097, 0));
    std::string seen;
    const uint8_t* last = nullptr;
    int64_t lastLength = 0;
    for (;;) {
        int64_t n = -1;
        const uint8_t* v = f->ReadView(1048576 + 5, &n);
        if (!v) {
            EXPECT_EQ(n, 0);
            break;
        }
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 1048576 + 5);
        // Read into page-aligned memory: the kernel's copy is slower a few bytes off a page.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 4096, 0u);
        seen.append(reinterpret_cast<const char*>(v), static_cast<size_t>(n));
        last = v;
        lastLength = n;
    }
    EXPECT_TRUE(seen == bytes.substr(4097));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(std::memcmp(last, bytes.data() + bytes.size() - lastLength, static_cast<size_t>(lastLength)) == 0);

    // Bytes added later are found by the next view; a plain read after views goes on from there.
    std::ofstream(path, std::ios::binary | std::ios::app) << "tail-bytes";
    int64_t n = 0;
    const uint8_t* v = f->ReadView(4, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), static_cast<size_t>(n)), "tail");
    char rest[16] = {};
    EXPECT_EQ(f->Read(rest, sizeof rest), 6);
    EXPECT_EQ(std::string(rest, 6), "-bytes");
    EXPECT_TRUE(f->Close());
    EXPECT_EQ(f->ReadView(10, &n), nullptr);

    CFSSmartPtr<IFileManipulate> w = CreateFileManipulate(path.c_str(), FS_FILE_READ_WRITE);
    ASSERT_TRUE(w && w->IsOpen());
    n = -1;
    EXPECT_EQ(w->ReadView(10, &n), nullptr);
    EXPECT_EQ(n, 0);
    CFSSmartPtr<IFileManipulate> none = CreateFileManipulate(nullptr, FS_FILE_READ);
    EXPECT_EQ(none->ReadView(10, &n), nullptr);

    // Bytes in memory are their own view.
    const std::vector<uint8_t> mem = {1, 2, 3, 4, 5};
    CFSMemFile m(mem.data(), mem.size());
    const uint8_t* a = m.ReadView(3, &n);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(a[0], 1);
    const uint8_t* b = m.ReadView(3, &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(b[1], 5);
    EXPECT_EQ(m.ReadView(3, &n), nullptr);
}

// Reads, views and seeks of a local file opened for reading share one position, whichever
// comes first: relative and end-relative seeks count from where the last view or read ended.
TEST(FSFile, ViewsReadsAndSeeksShareOnePosition)
{
    const std::string path = TestDir("position") + "/p.bin";
    WriteText(path, "0123456789abcdef");
    CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), FS_FILE_READ);
    ASSERT_TRUE(f && f->IsOpen());
    int64_t n = 0;
    const uint8_t* v = f->ReadView(4, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), static_cast<size_t>(n)), "0123");
    char b[8] = {};
    ASSERT_TRUE(f->Seek(-2, 1));
    EXPECT_EQ(f->Read(b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "2345");
    ASSERT_TRUE(f->Seek(3, 1));
    v = f->ReadView(2, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), static_cast<size_t>(n)), "9a");
    ASSERT_TRUE(f->Seek(-3, 2));
    EXPECT_EQ(f->Read(b, 8), 3);
    EXPECT_EQ(std::string(b, 3), "def");
    // At the end: no view, and the last one is still readable.
    EXPECT_EQ(f->ReadView(2, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v[0], '9');
    ASSERT_TRUE(f->Seek(0, 0));
    EXPECT_EQ(f->Read(b, 2), 2);
    EXPECT_EQ(std::string(b, 2), "01");
}

TEST(FSFile, WhatCannotBeOpenedIsTheNullFile)
{
    const std::string dir = TestDir("null");
    const std::string there = dir + "/there";
    WriteText(there, "abc");
    EXPECT_TRUE(IsNull(CreateFileManipulate(nullptr, 0)));
    EXPECT_TRUE(IsNull(CreateFileManipulate((dir + "/missing").c_str(), FS_FILE_READ)));
    EXPECT_TRUE(IsNull(CreateFileManipulate(there.c_str(), 5)));
    EXPECT_TRUE(IsNull(CreateFileManipulate(there.c_str(), -1)));

    CNullFileManip n;
    char b[4];
    EXPECT_FALSE(n.Open(there.c_str(), 0));
    EXPECT_FALSE(n.Close());
    EXPECT_FALSE(n.Seek(0, 0));
    EXPECT_EQ(n.Read(b, 4), 0);
    EXPECT_EQ(n.Write(b, 4), 0);
    EXPECT_EQ(n.GetLength(), 1);
}

TEST(FSFile, ClosedLocalFile)
{
    const std::string dir = TestDir("closed");
    WriteText(dir + "/one", "1111");
    WriteText(dir + "/two", "22");
    CFSFile f;
    char b[8];
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.Close());
    EXPECT_EQ(f.Read(b, 8), 0);
    EXPECT_EQ(f.Write(b, 8), 0);
    EXPECT_EQ(f.GetLength(), 0);
    EXPECT_FALSE(f.Seek(0, 0));
    ASSERT_TRUE(f.Open((dir + "/one").c_str(), 0));
    // Opening another file closes the first.
    ASSERT_TRUE(f.Open((dir + "/two").c_str(), 0));
    EXPECT_EQ(f.GetLength(), 2);
    EXPECT_EQ(std::string(f.GetFileName()), dir + "/two");
    EXPECT_FALSE(f.Open((dir + "/two").c_str(), 9));
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.Open((dir + "/one").c_str(), 0));
    EXPECT_TRUE(f.Close());
    EXPECT_STREQ(f.GetFileName(), "");
    EXPECT_FALSE(f.Close());
}

TEST(FSFile, UpperCaseSchemeIsALocalPath)
{
    const std::string dir = TestDir("scheme");
    fs::create_directories(dir + "/EFS:/u:p@h:1");
    WriteText(dir + "/EFS:/u:p@h:1/f", "local");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    auto f = CreateFileManipulate("EFS://u:p@h:1/f", 0);
    fs::current_path(before);
    ASSERT_TRUE(f->IsOpen());
    EXPECT_EQ(f->GetLength(), 5);
}

// ---- EFS paths ---------------------------------------------------------------------------

TEST(EfsPath, Split)
{
    struct Case {
        const char* path;
        bool ok;
        const char *user, *password, *host;
        int port;
        const char* file;
    };
    const std::vector<Case> cases = {
        {"efs://alice:s3cret@store.example:1/rec/a.dav", true, "alice", "s3cret", "store.example", 1, "rec/a.dav"},
        {"efs://bob:p@ss@10.0.0.7:8000/x", true, "bob", "p@ss", "10.0.0.7", 8000, "x"},
        {"efs://bob:pw@host:37777/", true, "bob", "pw", "host", 37777, ""},
        {"efs://alice:s3cret@store.example:/rec/a.dav", false, "", "", "", 0, ""},  // no port
        {"efs://alice:s3cret@store.example:1", false, "", "", "", 0, ""},           // no slash
        {"efs://:s3cret@h:1/f", false, "", "", "", 0, ""},                          // no user
        {"efs://alice:@h:1/f", false, "", "", "", 0, ""},                           // no password
        {"efs://alice:pw@:1/f", false, "", "", "", 0, ""},                          // no host
        {"efs://alice@h:1/f", false, "", "", "", 0, ""},                            // at sign before the colon
        {"efs://alicepw", false, "", "", "", 0, ""},
        {"EFS://alice:pw@h:1/f", false, "", "", "", 0, ""},
        {"efs:/alice:pw@h:1/f", false, "", "", "", 0, ""},
    };
    for (const auto& k : cases) {
        EfsPathParts p;
        p.user = "stale";
        p.port = 5;
        EXPECT_EQ(SplitEfsPath(k.path, p), k.ok) << k.path;
        EXPECT_EQ(p.user, k.user) << k.path;
        EXPECT_EQ(p.password, k.password) << k.path;
        EXPECT_EQ(p.host, k.host) << k.path;
        EXPECT_EQ(p.port, k.port) << k.path;
        EXPECT_EQ(p.file, k.file) << k.path;
    }
    EfsPathParts p;
    EXPECT_FALSE(SplitEfsPath(nullptr, p));
}

// ---- EFS files over a scripted access library --------------------------------------------

// A scripted EFS store: one session, files by name, reads served in limited pieces.
struct FakeEfs {
    static FakeEfs* current;
    std::map<std::string, std::string> files;
    EFS_CONNECT_INFO seen{};
    std::string seenHost, seenUser, seenPassword;
    int64_t session = 0x5E55;
    bool sessionValid = true;
    std::string openName;
    int openMode = -1;
    int64_t openHandle = 0;
    size_t position = 0;
    int piece = 3;                 // bytes per efsRead at most
    std::vector<int32_t> script;   // results to give before reading data (e.g. 0, -1, -2)
    int reads = 0, closes = 0, sessionCloses = 0, seeks = 0;

    static int64_t Create(const EFS_CONNECT_INFO* info)
    {
        current->seen = *info;
        current->seenHost = info->host;
        current->seenUser = info->user;
        current->seenPassword = info->password;
        return current->session;
    }
    static void Close(int64_t s)
    {
        if (s == current->session) ++current->sessionCloses;
    }
    static int64_t Open(int64_t s, const char* path, int mode)
    {
        if (s != current->session || !current->files.count(path)) return 0;
        current->openName = path;
        current->openMode = mode;
        current->position = 0;
        return current->openHandle = 0xF11E;
    }
    static int32_t Read(int64_t f, void* buffer, int32_t length)
    {
        ++current->reads;
        if (f != current->openHandle || f == 0) return -2;
        if (!current->script.empty()) {
            const int32_t r = current->script.front();
            current->script.erase(current->script.begin());
            if (r <= 0) return r;
        }
        const std::string& data = current->files[current->openName];
        const size_t n = std::min<size_t>({static_cast<size_t>(length), static_cast<size_t>(current->piece),
                                           data.size() - current->position});
        std::memcpy(buffer, data.data() + current->position, n);
        current->position += n;
        return static_cast<int32_t>(n);
    }
    static int32_t Seek(int64_t f, int64_t offset, int32_t origin)
    {
        ++current->seeks;
        if (f != current->openHandle) return 0;
        const int64_t size = static_cast<int64_t>(current->files[current->openName].size());
        const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(current->position) : size;
        if (origin < 0 || origin > 2 || base + offset < 0 || base + offset > size) return 0;
        current->position = static_cast<size_t>(base + offset);
        return 1;
    }
    static int64_t Tell(int64_t f) { return f == current->openHandle ? static_cast<int64_t>(current->position) : -1; }
    static void CloseFile(int64_t f)
    {
        if (f == current->openHandle) {
            ++current->closes;
            current->openHandle = 0;
        }
    }
    static int32_t SessionValid(int64_t s) { return s == current->session && current->sessionValid ? 1 : 0; }
    static int32_t FileValid(int64_t f) { return f != 0 && f == current->openHandle ? 1 : 0; }

    EfsAccessApi Api() const
    {
        EfsAccessApi a;
        a.efsCreate = &Create;
        a.efsClose = &Close;
        a.efsOpenFile = &Open;
        a.efsRead = &Read;
        a.efsSeek = &Seek;
        a.efsTell = &Tell;
        a.efsCloseFile = &CloseFile;
        a.isEFSHandleValid = &SessionValid;
        a.isEFSFileHandleValid = &FileValid;
        return a;
    }
};
FakeEfs* FakeEfs::current = nullptr;

class EfsFile : public testing::Test {
protected:
    void SetUp() override
    {
        FakeEfs::current = &efs;
        efs.files["rec/a.dav"] = "0123456789abcdef";
        efs.files["rec/b.dav"] = "short";
        SplitEfsPath(kPath, parts);
    }
    void TearDown() override { FakeEfs::current = nullptr; }
    static constexpr const char* kPath = "efs://alice:s3cret@store:37777/rec/a.dav";
    FakeEfs efs;
    EfsPathParts parts;
};

TEST_F(EfsFile, SessionOpenReadAndClose)
{
    {
        CEFSFile f(efs.Api(), parts);
        ASSERT_TRUE(f.IsInitialised());
        EXPECT_EQ(efs.seenHost, "store");
        EXPECT_EQ(efs.seen.port, 37777);
        EXPECT_EQ(efs.seenUser, "alice");
        EXPECT_EQ(efs.seenPassword, "s3cret");
        for (uint8_t b : efs.seen.reserved) EXPECT_EQ(b, 0);

        EXPECT_FALSE(f.Open(kPath, FS_FILE_WRITE));
        ASSERT_TRUE(f.Open(kPath, FS_FILE_READ));
        EXPECT_EQ(efs.openName, "rec/a.dav");
        EXPECT_EQ(efs.openMode, 1);
        EXPECT_TRUE(f.IsOpen());
        EXPECT_STREQ(f.GetFileName(), kPath);

        // Reads come in pieces of 3 bytes: Read gathers them.
        char b[32] = {};
        EXPECT_EQ(f.Read(b, 10), 10);
        EXPECT_EQ(std::string(b, 10), "0123456789");
        EXPECT_EQ(f.Write(b, 4), 0);

        // The length leaves the position where it was.
        EXPECT_EQ(f.GetLength(), 16);
        EXPECT_EQ(f.Read(b, 2), 2);
        EXPECT_EQ(std::string(b, 2), "ab");
        EXPECT_TRUE(f.Seek(1, 0));
        EXPECT_FALSE(f.Seek(100, 0));
        EXPECT_EQ(f.Read(b, 1), 1);
        EXPECT_EQ(b[0], '1');

        // The end of the file: the library's 0 ends the loop with what was read.
        EXPECT_TRUE(f.Seek(-3, 2));
        const int before = efs.reads;
        EXPECT_EQ(f.Read(b, 32), 3);
        EXPECT_LE(efs.reads - before, 3);
        EXPECT_EQ(f.Read(b, 32), 0);
        EXPECT_TRUE(f.IsOpen());
    }
    EXPECT_EQ(efs.closes, 1);
    EXPECT_EQ(efs.sessionCloses, 1);
}

TEST_F(EfsFile, ReadErrors)
{
    CEFSFile f(efs.Api(), parts);
    ASSERT_TRUE(f.Open(kPath, 0));
    char b[8];
    efs.script = {-2};  // an error: the loop ends, the file stays open
    EXPECT_EQ(f.Read(b, 8), 0);
    EXPECT_TRUE(f.IsOpen());
    efs.script = {3, 0};  // 3 bytes, then nothing more for now
    EXPECT_EQ(f.Read(b, 8), 3);
    efs.script = {-1};  // -1 closes the file
    EXPECT_EQ(f.Read(b, 8), 0);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(efs.closes, 1);
    EXPECT_EQ(f.Read(b, 8), 0);
    EXPECT_EQ(f.GetLength(), -1);
    EXPECT_FALSE(f.Seek(0, 0));
}

TEST_F(EfsFile, LengthFollowsTheOpenFile)
{
    CEFSFile f(efs.Api(), parts);
    ASSERT_TRUE(f.Open(kPath, 0));
    EXPECT_EQ(f.GetLength(), 16);
    const int seeks = efs.seeks;
    EXPECT_EQ(f.GetLength(), 16);  // cached
    EXPECT_EQ(efs.seeks, seeks);
    // Another file on the same object: the old file is closed and its length forgotten.
    ASSERT_TRUE(f.Open("efs://alice:s3cret@store:37777/rec/b.dav", 0));
    EXPECT_EQ(efs.closes, 1);
    EXPECT_EQ(f.GetLength(), 5);
}

TEST_F(EfsFile, MissingPiecesFailEveryOperation)
{
    struct Case {
        const char* what;
        void (*change)(EfsAccessApi&, FakeEfs&);
        bool initialised;
    };
    const std::vector<Case> cases = {
        {"no efsCreate", [](EfsAccessApi& a, FakeEfs&) { a.efsCreate = nullptr; }, false},
        {"no efsOpenFile", [](EfsAccessApi& a, FakeEfs&) { a.efsOpenFile = nullptr; }, true},
        {"no file check", [](EfsAccessApi& a, FakeEfs&) { a.isEFSFileHandleValid = nullptr; }, true},
        {"invalid session", [](EfsAccessApi&, FakeEfs& e) { e.sessionValid = false; }, true},
    };
    for (const auto& k : cases) {
        FakeEfs fresh;
        fresh.files = efs.files;
        FakeEfs::current = &fresh;
        EfsAccessApi api = fresh.Api();
        k.change(api, fresh);
        char b[4];
        {
            CEFSFile f(api, parts);
            EXPECT_EQ(f.IsInitialised(), k.initialised) << k.what;
            EXPECT_FALSE(f.Open(kPath, 0)) << k.what;
            EXPECT_FALSE(f.IsOpen()) << k.what;
            EXPECT_EQ(f.Read(b, 4), 0) << k.what;
            EXPECT_FALSE(f.Seek(0, 0)) << k.what;
            EXPECT_EQ(f.GetLength(), -1) << k.what;
            EXPECT_EQ(f.Close(), k.initialised) << k.what;
        }
        EXPECT_EQ(fresh.sessionCloses, k.initialised && fresh.sessionValid ? 1 : 0) << k.what;
    }
    FakeEfs::current = &efs;
}

TEST_F(EfsFile, UnsplittablePathReachesTheLibraryEmpty)
{
    const char* noPort = "efs://alice:s3cret@store:/rec/a.dav";
    EfsPathParts empty;
    EXPECT_FALSE(SplitEfsPath(noPort, empty));
    efs.files[""] = "";  // the library decides; this one would even accept the empty name
    CEFSFile f(efs.Api(), empty);
    EXPECT_EQ(efs.seenHost, "");
    EXPECT_EQ(efs.seenUser, "");
    EXPECT_EQ(efs.seenPassword, "");
    EXPECT_EQ(efs.seen.port, 0);
    EXPECT_TRUE(f.Open(noPort, 0));
    EXPECT_EQ(efs.openName, "");
}

// Without the access library an EFS path fails with a log line that names neither the user
// nor the password.
TEST(EfsOpen, WithoutTheAccessLibrary)
{
    for (int mode : {0, 1, 4}) {
        testing::internal::CaptureStderr();
        auto f = CreateFileManipulate("efs://alice:s3cretPW@store:37777/rec/a.dav", mode);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(IsNull(f)) << mode;
        EXPECT_EQ(log.find("s3cretPW"), std::string::npos) << log;
        EXPECT_EQ(log.find("alice"), std::string::npos) << log;
        if (mode == 0) {
            EXPECT_NE(log.find("Load EfsAccess library fail"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("reading only"), std::string::npos) << log;
        }
    }
}

// ---- the access library loaded from the parser's own folder ------------------------------

const char* const kFakeLibrary = R"(
#include <stdint.h>
#include <string.h>
typedef struct { const char* host; int32_t port; const char* user; const char* password; uint8_t r[120]; } Info;
static const char data[] = "payload-from-efs";
static int64_t pos = 0, opened = 0;
static char host[64];
static int32_t port;
int64_t efsCreate(const Info* i) { strncpy(host, i->host, 63); port = i->port; return 77; }
void efsClose(int64_t s) { (void)s; }
int64_t efsOpenFile(int64_t s, const char* p, int m) {
    if (s != 77 || m != 1 || strcmp(p, "dir/movie") != 0 || strcmp(host, "h") != 0 || port != 9) return 0;
    pos = 0; opened = 5; return 5;
}
int32_t efsRead(int64_t f, void* b, int32_t n) {
    if (f != 5) return -1;
    int32_t left = (int32_t)(sizeof data - 1 - pos);
    if (n > left) n = left;
    if (n > 4) n = 4;
    memcpy(b, data + pos, (size_t)n); pos += n; return n;
}
int32_t efsSeek(int64_t f, int64_t o, int32_t w) { (void)f; pos = (w == 2 ? (int64_t)sizeof data - 1 : 0) + o; return 1; }
int64_t efsTell(int64_t f) { (void)f; return pos; }
void efsCloseFile(int64_t f) { if (f == opened) opened = 0; }
int32_t isEFSHandleValid(int64_t s) { return s == 77; }
int32_t isEFSFileHandleValid(int64_t f) { return f != 0 && f == opened; }
)";

TEST(EfsOpen, LoadsTheAccessLibraryFromItsOwnFolder)
{
    const std::string dir = TestDir("companion");
    WriteText(dir + "/fake.c", kFakeLibrary);
    const std::string so = dir + "/" + kEfsAccessLibrary;
    if (std::system(("cc -shared -fPIC -o '" + so + "' '" + dir + "/fake.c' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no C compiler to build the stand-in access library";

    // The parser's own folder is taken from an address inside a module of that folder.
    void* companion = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(companion, nullptr);
    // The parser's code is linked into this test program: its folder is the program's.
    void* inParser = reinterpret_cast<void*>(&FS_ParseIVS);
    SetModuleHandle(dlsym(companion, "efsCreate"));

    {
        auto f = CreateFileManipulate("efs://user:pw@h:9/dir/movie", 0);
        EXPECT_TRUE(f->IsOpen());
        EXPECT_EQ(f->GetLength(), 16);
        char b[32] = {};
        EXPECT_EQ(f->Read(b, 32), 16);
        EXPECT_EQ(std::string(b, 16), "payload-from-efs");
        EXPECT_TRUE(IsNull(CreateFileManipulate("efs://user:pw@h:9/dir/other", 0)));
    }

    SetModuleHandle(inParser);
    dlclose(companion);
    // Back in the parser's own folder, where there is no access library.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(IsNull(CreateFileManipulate("efs://user:pw@h:9/dir/movie", 0)));
    testing::internal::GetCapturedStderr();
}

} // namespace
