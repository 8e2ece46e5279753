// The file layer: path kinds and folders, local files, the file front and EFS paths
// through a stand-in EFS access library serving a folder.
#include "Common/CEFSGlobal.h"
#include "Common/CFileEFS.h"
#include "Common/CFileLocal.h"
#include "Common/CFileProxy.h"
#include "Common/CLoadDependLibrary.h"
#include "Common/FilePath.h"
#include "LogCapture.h"
#include "vuzaz3/LogFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace FileLayerTest_cpp {
namespace {

namespace V = Tarvo::Vuzaz;

std::string Work(const std::string& name)
{
    const std::string dir = std::string(KLPLAY_TEST_WORK) + "/filelayer";
    std::system(("mkdir -p '" + dir + "'").c_str());
    return dir + "/" + name;
}

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(i * 7 + (i >> 8));
    }
    return v;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

bool IsDir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using test::LogCapture;

TEST(FileLayerTest, PathKinds)
{
    const struct {
        const char* path;
        int type;
    } cases[] = {
        {"/home/u/a.kav", kPathLocal},
        {"/data/efs://u:p@h:1/x", kPathEFS},
        {"efs://u:p@h:1/x", kPathEFS},
        {"/mnt/idea0/2024-1-1/1/x.kav", kPathRecorderDisk},
        {"/mnt/idec12/x", kPathRecorderDisk},
        {"/mnt/usb/x.kav", kPathLocal},      // real files under /mnt stay local
        {"/mnt/idea/x", kPathLocal},         // no partition number
        {"/mnt/ideA0/x", kPathLocal},
        {"\\\\server\\share\\a.kav", kPathLocal},
        {nullptr, kPathUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetPathType(c.path), c.type) << (c.path ? c.path : "null");
    }
    EXPECT_TRUE(IsUNCPath("\\\\a"));
    EXPECT_FALSE(IsUNCPath("\\"));
    EXPECT_FALSE(IsUNCPath(nullptr));
}

TEST(FileLayerTest, CreateFileDirectoryMakesTheMissingFolders)
{
    const std::string base = Work("dirs");
    std::system(("rm -rf '" + base + "'").c_str());
    EXPECT_EQ(CreateFileDirectory((base + "/one/two\\three.jpg").c_str()), 1);
    EXPECT_TRUE(IsDir(base + "/one"));
    EXPECT_TRUE(IsDir(base + "/one/two"));
    EXPECT_FALSE(IsDir(base + "/one/two/three.jpg"));
    EXPECT_EQ(CreateFileDirectory((base + "/one/two/again.jpg").c_str()), 1); // nothing missing
    EXPECT_EQ(CreateFileDirectory("\\\\server\\share\\x\\y.jpg"), 1);
    EXPECT_FALSE(IsDir("\\\\server"));
    EXPECT_EQ(CreateFileDirectory(nullptr), 0);
}

TEST(FileLayerTest, LocalFileStatusReadAndSeek)
{
    const std::string path = Work("local.bin");
    const std::vector<uint8_t> bytes = Pattern(5000);
    WriteFile(path, bytes);
    CFileLocal file;
    EXPECT_EQ(file.Open(path.c_str(), 3), 0);
    ASSERT_EQ(file.Open(path.c_str(), 1), 1);
    SF_FILE_STAT st{};
    ASSERT_EQ(file.GetStat(&st), 1);
    EXPECT_EQ(st.nFileSize, 5000u);
    struct stat ref;
    ASSERT_EQ(stat(path.c_str(), &ref), 0);
    EXPECT_EQ(st.nModifyTime, int64_t(ref.st_mtime));
    EXPECT_GT(st.nCreateTime, 0);
    EXPECT_LE(st.nCreateTime, int64_t(ref.st_ctime));

    std::vector<uint8_t> got(16);
    ASSERT_EQ(file.Seek(16, 0, 2), 1);
    EXPECT_EQ(file.Read(got.data(), 100), 16u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.end() - 16));
    ASSERT_EQ(file.Seek(0, 0, 2), 1);
    EXPECT_EQ(file.Read(got.data(), 16), 0u);
    ASSERT_EQ(file.Seek(100, 0, 7), 1); // unknown origins count from the start
    ASSERT_EQ(file.Read(got.data(), 16), 16u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 100));
    file.Close();
    EXPECT_EQ(file.Read(got.data(), 16), 0u);
}

TEST(FileLayerTest, ProxyHoldsOneFileUntilClose)
{
    const std::string path = Work("proxy.bin");
    WriteFile(path, Pattern(100));
    CFileProxy proxy;
    uint8_t b[4];
    EXPECT_EQ(proxy.Read(b, 4), 0u);
    EXPECT_EQ(proxy.GetStat(nullptr), 0);
    EXPECT_EQ(proxy.Open(nullptr, 1, nullptr), 0);
    ASSERT_EQ(proxy.Open(path.c_str(), 1, nullptr), 1);
    EXPECT_TRUE(proxy.IsOpen());
    EXPECT_EQ(proxy.GetType(), kPathLocal);
    EXPECT_EQ(proxy.Open(path.c_str(), 1, nullptr), 0);
    proxy.Close();
    EXPECT_FALSE(proxy.IsOpen());
    // A failed open keeps its file object until Close.
    EXPECT_EQ(proxy.Open(Work("missing.bin").c_str(), 1, nullptr), 0);
    EXPECT_FALSE(proxy.IsOpen());
    EXPECT_EQ(proxy.Open(path.c_str(), 1, nullptr), 0);
    proxy.Close();
    EXPECT_EQ(proxy.Open(path.c_str(), 1, nullptr), 1);
}

TEST(FileLayerTest, EfsPathsAreLoggedWithoutCredentials)
{
    const struct {
        const char* path;
        const char* logged;
    } cases[] = {
        {"efs://admin:secret@host:9000/dir/a.kav", "efs://host:9000/dir/a.kav"},
        {"efs://admin:p@ss@host:9000/a", "efs://host:9000/a"},
        {"/x/efs://u:p@h:1/a", "/x/efs://h:1/a"},
        {"/plain/path", "/plain/path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFileEFS::LoggablePath(c.path), c.logged);
    }
}

// EFS through the stand-in library, loaded from its own folder.
class EfsFiles : public ::testing::Test {
protected:
    struct Counters {
        int creates, opens, reads, zeroReads, closes, fileCloses;
        char lastUser[64], lastPassword[64], lastHost[64], lastPath[256];
        int lastPort, lastMode;
    };

    static void SetUpTestSuite()
    {
        s_root = Work("efsroot");
        std::system(("mkdir -p '" + s_root + "'").c_str());
        WriteFile(s_root + "/a.kav", Pattern(3000));
        WriteFile(s_root + "/slow.kav", Pattern(3000));
        setenv("FAKE_EFS_ROOT", s_root.c_str(), 1);
        s_lib = dlopen(KLPLAY_FAKE_EFS_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_lib, nullptr) << dlerror();
        s_counters = static_cast<Counters*>(dlsym(s_lib, "g_fakeEfs"));
        ASSERT_NE(s_counters, nullptr);
        const void* previous = CLoadDependLibrary::GetModuleHandle();
        CLoadDependLibrary::SetModuleHandle(dlsym(s_lib, "efsRead"));
        const bool loaded = CEFSGlobal::Instance().IsLoaded();
        CLoadDependLibrary::SetModuleHandle(previous);
        ASSERT_TRUE(loaded);
    }

    static inline std::string s_root;
    static inline void* s_lib = nullptr;
    static inline Counters* s_counters = nullptr;
};

TEST_F(EfsFiles, OpenReadSeekAndStatus)
{
    LogCapture log;
    CFileProxy proxy;
    ASSERT_EQ(proxy.Open("efs://admin:p@ss@127.0.0.1:9000/a.kav", 1, nullptr), 1);
    EXPECT_EQ(proxy.GetType(), kPathEFS);
    EXPECT_STREQ(s_counters->lastUser, "admin");
    EXPECT_STREQ(s_counters->lastPassword, "p@ss");
    EXPECT_STREQ(s_counters->lastHost, "127.0.0.1");
    EXPECT_EQ(s_counters->lastPort, 9000);
    EXPECT_STREQ(s_counters->lastPath, "a.kav");
    EXPECT_EQ(s_counters->lastMode, 1);
    SF_FILE_STAT st{};
    ASSERT_EQ(proxy.GetStat(&st), 1);
    EXPECT_EQ(st.nFileSize, 3000u);
    EXPECT_EQ(st.nCreateTime, 1000);
    const std::vector<uint8_t> bytes = Pattern(3000);
    std::vector<uint8_t> got(10);
    ASSERT_NE(proxy.Seek(10, 0, 2), 0);
    ASSERT_EQ(proxy.Read(got.data(), 10), 10u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.end() - 10));
    EXPECT_EQ(proxy.Read(got.data(), 10), 0u); // the end
    proxy.Close();
    const std::string text = log.Text();
    EXPECT_NE(text.find("EFS initfile success"), std::string::npos) << text;
    EXPECT_NE(text.find("Filename=efs://127.0.0.1:9000/a.kav, filemode=1"), std::string::npos) << text;
    EXPECT_EQ(text.find("p@ss"), std::string::npos) << text;
    EXPECT_EQ(text.find("admin"), std::string::npos) << text;
}

TEST_F(EfsFiles, BadUrlsAndRefusals)
{
    const struct {
        const char* url;
        const char* line;
        int creates;  // connections tried
    } cases[] = {
        {"efs://admin:pw@host:9000/", "Parse url fail", 0},
        {"efs://:pw@host:9000/a.kav", "Parse url fail", 0},
        {"efs://admin:pw@host:/a.kav", "Parse url fail", 0},
        {"efs://admin:pw@badhost:9000/a.kav", "EFS create fail.errorno=101", 1},
        {"efs://admin:pw@host:9000/none.kav", "EFS open file fail.errorno=2", 1},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const int before = s_counters->creates;
        CFileProxy proxy;
        EXPECT_EQ(proxy.Open(c.url, 1, nullptr), 0) << c.url;
        EXPECT_FALSE(proxy.IsOpen());
        EXPECT_EQ(s_counters->creates - before, c.creates) << c.url;
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.url << ": " << log.Text();
        EXPECT_EQ(log.Text().find("pw@"), std::string::npos) << log.Text();
    }
}

// Zero-byte answers are asked again a bounded number of times, then read as the end.
TEST_F(EfsFiles, ZeroByteReadsAreRetriedBoundedly)
{
    const struct {
        const char* zeros;
        uint32_t expected;
    } cases[] = {{"3", 100}, {"20", 100}, {"1000", 0}};
    for (const auto& c : cases) {
        setenv("FAKE_EFS_ZEROS", c.zeros, 1);
        CFileEFS file;
        ASSERT_EQ(file.Open("efs://u:p@h:1/slow.kav", 1), 1);
        std::vector<uint8_t> got(100);
        const int before = s_counters->reads;
        EXPECT_EQ(file.Read(got.data(), 100), c.expected) << c.zeros;
        EXPECT_LE(s_counters->reads - before, CFileEFS::kZeroReadRetries + 1);
        file.Close();
    }
    unsetenv("FAKE_EFS_ZEROS");
}

} // namespace
}  // namespace FileLayerTest_cpp
} // namespace klplay
