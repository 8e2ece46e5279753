/*
 * Checks that private folders end up with mode 0700 and private files with 0600, and that symbolic
 * links are not followed on the way. The fixture gives each test an empty base folder, in which
 * the test lays out ordinary files, open modes or links before calling the function under test.
 * Results are then read back from the file system through Mode and Read, not just from the
 * returned flag.
 */
#include "platform/PrivateFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// This file's own names, apart from the other test sources built with it.
namespace PrivateFilesTest_cpp {
using namespace vqr::platform;
namespace fs = std::filesystem;

namespace {

// The folder name depends only on the process id, so tests in one process share it and rely on
// SetUp and TearDown to empty it between them.
class PrivateFiles : public testing::Test {
protected:
    void SetUp() override
    {
        base = fs::temp_directory_path() / ("vqr-private-" + std::to_string(::getpid()));
        // Clears what a run that ended early under the same process id may have left, since stale
        // entries would upset the modes and the entry count.
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override { fs::remove_all(base); }
    static unsigned Mode(const fs::path& p)
    {
        struct stat st{};
        // lstat describes a link itself, not its target. On failure 07777 comes back, which the
        // 0777 mask below can never produce, so a missing path fails the comparison.
        if (::lstat(p.c_str(), &st) != 0) return 07777;
        return st.st_mode & 0777;
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        // For an empty file this sets the fail bit on s, but str() still returns "". A file that
        // cannot be opened reads as "" too.
        s << in.rdbuf();
        return s.str();
    }
    fs::path base;
};

}  // namespace

TEST_F(PrivateFiles, FoldersAreMadeOrClosedAndLinksRefused)
{
    std::string error;
    EXPECT_TRUE(makePrivateFolder((base / "a" / "b" / "c").string(), &error)) << error;
    for (const auto& p : {base / "a", base / "a" / "b", base / "a" / "b" / "c"}) EXPECT_EQ(Mode(p), 0700u) << p;

    fs::create_directories(base / "open");
    ::chmod((base / "open").c_str(), 0755);
    // A folder that already exists is accepted, but its mode is tightened from 0755 to 0700.
    EXPECT_TRUE(makePrivateFolder((base / "open").string(), &error)) << error;
    EXPECT_EQ(Mode(base / "open"), 0700u);

    // The target is already a private folder, so being a link is the only ground left for refusing
    // it.
    fs::create_directory_symlink(base / "open", base / "link");
    EXPECT_FALSE(makePrivateFolder((base / "link").string(), &error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    std::ofstream(base / "file") << "x";
    EXPECT_FALSE(makePrivateFolder((base / "file").string(), &error));
    EXPECT_FALSE(makePrivateFolder("", &error));
}

TEST_F(PrivateFiles, FilesAreMadePrivateWithoutLosingTheirContent)
{
    std::string error;
    const fs::path db = base / "RecordInfo.sqlite";
    // The file does not exist yet: the call has to create it, empty and with mode 0600.
    EXPECT_TRUE(makePrivateFile(db.string(), &error)) << error;
    EXPECT_EQ(Mode(db), 0600u);
    EXPECT_EQ(fs::file_size(db), 0u);

    std::ofstream(base / "old.log") << "kept";
    ::chmod((base / "old.log").c_str(), 0644);
    EXPECT_TRUE(makePrivateFile((base / "old.log").string(), &error)) << error;
    EXPECT_EQ(Mode(base / "old.log"), 0600u);
    EXPECT_EQ(Read(base / "old.log"), "kept");

    // A planted link is never followed: its target keeps its mode and content.
    std::ofstream(base / "target") << "other";
    ::chmod((base / "target").c_str(), 0644);
    fs::create_symlink(base / "target", base / "planted");
    EXPECT_FALSE(makePrivateFile((base / "planted").string(), &error));
    EXPECT_EQ(Mode(base / "target"), 0644u);
    EXPECT_FALSE(makePrivateFile(base.string(), &error));   // a folder
}

TEST_F(PrivateFiles, WritesReplaceAtomicallyAndNeverThroughALink)
{
    std::string error;
    const fs::path osd = base / "osd.txt";
    ASSERT_TRUE(writePrivateFile(osd.string(), "custom1:a custom2:b", &error)) << error;
    EXPECT_EQ(Read(osd), "custom1:a custom2:b");
    EXPECT_EQ(Mode(osd), 0600u);
    // Writing an empty text must still replace the file; skipping it would leave the earlier
    // content in place.
    ASSERT_TRUE(writePrivateFile(osd.string(), "", &error)) << error;
    EXPECT_EQ(Read(osd), "");

    // A link planted at the name is replaced by the file; its target is untouched.
    std::ofstream(base / "victim") << "untouched";
    // create_symlink fails when the name is taken, so the file written above has to go first.
    fs::remove(osd);
    fs::create_symlink(base / "victim", osd);
    ASSERT_TRUE(writePrivateFile(osd.string(), "new", &error)) << error;
    EXPECT_FALSE(fs::is_symlink(osd));
    EXPECT_EQ(Read(osd), "new");
    EXPECT_EQ(Read(base / "victim"), "untouched");

    // A folder that cannot be written: an error, no temporary file left behind.
    EXPECT_FALSE(writePrivateFile((base / "missing" / "x.txt").string(), "x", &error));
    EXPECT_FALSE(error.empty());
    // The count also covers the successful writes above: a temporary file left by one of them
    // would raise it past 2.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(base)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);   // osd.txt and victim
}
}  // namespace PrivateFilesTest_cpp
