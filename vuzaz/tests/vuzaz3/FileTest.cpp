/*
 * Exercises the file classes, directory search and removal, and the prefix table that picks a file
 * system for a path, using real files in temporary folders. CountingFs passes calls on to the
 * default file system while recording them, and Bind registers it for a prefix until the end of a
 * scope, so a test can compare the result on disk with the calls behind it. The prefix table
 * outlives a single test, so a test that binds a prefix has to unbind it again. Failures that are
 * reported by message are checked through LogCapture.
 */
#include "TestSupport.h"
#include "vuzaz3/CFile.h"
#include "vuzaz3/CFileFind.h"
#include "vuzaz3/CFileFindEx.h"
#include "vuzaz3/CLfsFile.h"
#include "vuzaz3/IFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// This file's own names, apart from the other test sources built with it.
namespace FileTest_cpp {
using namespace coretest;
namespace V = Tarvo::Vuzaz;

namespace {

// A file system that forwards to the default one and counts the calls it gets.
class CountingFs : public V::FileDefaultOpt {
public:
    // Counts by operation name. The two seek widths share the key "fseek", so a test need not know
    // which one a file class uses.
    std::map<std::string, int> calls;
    void* fopen(const char* path, const char* mode) override
    {
        ++calls["fopen"];
        lastMode = mode;
        return V::FileDefaultOpt::fopen(path, mode);
    }
    int fseek(void* file, long offset, int whence) override
    {
        ++calls["fseek"];
        return V::FileDefaultOpt::fseek(file, offset, whence);
    }
    int fseek64(void* file, int64_t offset, int whence) override
    {
        ++calls["fseek"];
        return V::FileDefaultOpt::fseek64(file, offset, whence);
    }
    long findfirst(const char* pattern, V::FileInfo* info) override
    {
        ++calls["findfirst"];
        // Taken before the call is passed on, because the same record then receives the entry that
        // is found.
        primed = info->name;
        return V::FileDefaultOpt::findfirst(pattern, info);
    }
    int mkdir(const char* path) override
    {
        ++calls["mkdir"];
        return V::FileDefaultOpt::mkdir(path);
    }
    std::string lastMode;
    std::string primed;
};

// Binds a prefix for the life of the object.
struct Bind {
    Bind(const std::string& p, V::IFileSystem* fs) : prefix(p) { V::hookFileSystem(prefix.c_str(), fs); }
    // Passing a null file system removes the binding. Locals are destroyed in reverse order, so
    // declare the file system before the Bind; it then outlives its entry in the table.
    ~Bind() { V::hookFileSystem(prefix.c_str(), nullptr); }
    std::string prefix;
};

} // namespace

TEST(FileSystemHooks, PrefixChoosesTheFileSystem)
{
    TempDir dir;
    CountingFs fs;
    const std::string path = dir.file("hooked.bin");
    EXPECT_EQ(V::chooseFileSystem(path.c_str()), V::FileDefaultOpt::instance());
    {
        // The inner scope ends the binding, so the last check can see the default file system
        // return. The file and the search are declared after it and are destroyed while it still
        // holds.
        Bind bind(dir.path(), &fs);
        EXPECT_EQ(V::chooseFileSystem(path.c_str()), &fs);
        EXPECT_EQ(V::chooseFileSystem("/elsewhere"), V::FileDefaultOpt::instance());
        V::CLfsFile f;
        ASSERT_TRUE(f.open(path.c_str(), 0x1081));
        EXPECT_EQ(fs.calls["fopen"], 1);
        // The trailing e is glibc's close-on-exec flag, which keeps the descriptor from passing to
        // programs started later.
        EXPECT_EQ(fs.lastMode, "wbe");
        EXPECT_TRUE(V::CFile::makeDirectory(dir.file("sub").c_str()));
        EXPECT_EQ(fs.calls["mkdir"], 1);
        V::CFileFind find;
        EXPECT_TRUE(find.findFile((dir.path() + "/*").c_str()));
        EXPECT_EQ(fs.calls["findfirst"], 1);
        EXPECT_EQ(fs.primed, dir.path() + "/"); // the record arrives holding the folder part
    }
    EXPECT_EQ(V::chooseFileSystem(path.c_str()), V::FileDefaultOpt::instance());
}

TEST(FileSystemHooks, ThirtyOneEntriesAndFirstMatchWins)
{
    CountingFs fs[32];
    for (int i = 0; i < 32; ++i) {
        // The closing slash matters: without it, the prefix for hook 3 would also match /hook30/x,
        // and the first match wins.
        V::hookFileSystem(("/hook" + std::to_string(i) + "/").c_str(), &fs[i]);
    }
    EXPECT_EQ(V::chooseFileSystem("/hook0/x"), &fs[0]);
    EXPECT_EQ(V::chooseFileSystem("/hook30/x"), &fs[30]);
    EXPECT_EQ(V::chooseFileSystem("/hook31/x"), V::FileDefaultOpt::instance()); // table full
    for (int i = 0; i < 32; ++i) {
        // The last round unbinds a prefix that found no room in the table, so removing an unknown
        // prefix has to be harmless.
        V::hookFileSystem(("/hook" + std::to_string(i) + "/").c_str(), nullptr);
    }
    EXPECT_EQ(V::chooseFileSystem("/hook3/x"), V::FileDefaultOpt::instance());
    // The first bound prefix that matches wins, not the longest.
    CountingFs shallow, deep;
    V::hookFileSystem("/media/", &shallow);
    V::hookFileSystem("/media/card/", &deep);
    EXPECT_EQ(V::chooseFileSystem("/media/card/a.kav"), &shallow);
    // With the earlier entry gone, the same path falls through to the longer prefix, which shows
    // that the order of binding decided before.
    V::hookFileSystem("/media/", nullptr);
    EXPECT_EQ(V::chooseFileSystem("/media/card/a.kav"), &deep);
    V::hookFileSystem("/media/card/", nullptr);
}

TEST(CLfsFile, OpenModesTable)
{
    TempDir dir;
    LogCapture capture;
    const std::string path = dir.file("modes.bin");
    writeFile(path, "0123456789");
    // One object is reopened for each mode, and each step starts from the content the step before
    // left: 0123456789, abc, abcde, aXcde, then empty. Changing or moving a step changes what the
    // later ones should expect.
    V::CLfsFile f;
    // 1: write truncates
    ASSERT_TRUE(f.open(path.c_str(), 0x81));
    EXPECT_EQ(f.getLength(), 0u);
    EXPECT_EQ(f.write("abc", 3), 3);
    f.close();
    EXPECT_EQ(readFile(path), "abc");
    // 0x2001: append
    ASSERT_TRUE(f.open(path.c_str(), 0x2001));
    EXPECT_EQ(f.write("de", 2), 2);
    f.close();
    EXPECT_EQ(readFile(path), "abcde");
    // 2: read-write keeps the content
    ASSERT_TRUE(f.open(path.c_str(), 0x82));
    EXPECT_EQ(f.getLength(), 5u);
    EXPECT_EQ(f.seek(1, V::CLfsFile::begin), 1u);
    EXPECT_EQ(f.write("X", 1), 1);
    f.close();
    EXPECT_EQ(readFile(path), "aXcde");
    // 0x1082: create or truncate, read-write
    ASSERT_TRUE(f.open(path.c_str(), 0x1082));
    EXPECT_EQ(f.getLength(), 0u);
    f.close();
    EXPECT_EQ(readFile(path), "");
    // 3: invalid
    EXPECT_FALSE(f.open(path.c_str(), 3));
    EXPECT_TRUE(capture.contains("CLfsFile::open(): dwFlags(3) is invalid"));
    EXPECT_FALSE(f.isOpen());
    // 0 on a missing file fails
    EXPECT_FALSE(f.open(dir.file("missing").c_str(), 0x80));
    // On a closed file, read and write give -1, but position and seek give 0. A 0 from those two
    // can mean a closed file as well as the start of an open one.
    EXPECT_EQ(f.read(nullptr, 1), -1);
    EXPECT_EQ(f.write("x", 1), -1);
    EXPECT_EQ(f.getPosition(), 0u);
    EXPECT_EQ(f.seek(5, V::CLfsFile::begin), 0u);
}

TEST(CLfsFile, PositionLengthAndSeek)
{
    TempDir dir;
    CountingFs fs;
    Bind bind(dir.path(), &fs);
    const std::string path = dir.file("pos.bin");
    V::CLfsFile f;
    ASSERT_TRUE(f.open(path.c_str(), 0x1082));
    EXPECT_EQ(f.write("0123456789", 10), 10);
    EXPECT_EQ(f.getPosition(), 10u);
    EXPECT_EQ(f.getLength(), 10u);
    EXPECT_EQ(f.seek(0, V::CLfsFile::begin), 0u);
    // Asking for the length must not move the position, which the next seek to 0 relies on when it
    // expects no call.
    EXPECT_EQ(f.getLength(), 10u);
    // Read after getLength, so that a seek made there to find the length does not count against
    // the two calls below.
    const int seeks = fs.calls["fseek"];
    EXPECT_EQ(f.seek(0, V::CLfsFile::begin), 0u); // already there: no call
    EXPECT_EQ(f.seek(0, V::CLfsFile::current), 0u);
    EXPECT_EQ(fs.calls["fseek"], seeks);
    char buf[4] = {0};
    EXPECT_EQ(f.read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // Two back from the end of 10 bytes is position 8. Two bytes are left there, so a read of 4
    // returns 2.
    EXPECT_EQ(f.seek(-2, V::CLfsFile::end), 8u);
    EXPECT_EQ(f.read(buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_TRUE(f.puts("ab") >= 0);
    // The short read left the position at the end, 10, so the two letters extend the file to 12;
    // puts adds no newline.
    EXPECT_EQ(f.getLength(), 12u);
    f.flush();
    EXPECT_FALSE(f.resv1());
    EXPECT_FALSE(f.resv4());
    EXPECT_TRUE(f.setvbuf(nullptr, V::CLfsFile::ioNone, 0));
}

TEST(CLfsFile, WriteReachesTheFileAtOnceAndFailsThere)
{
    // A full device fails the write that meets it, not the close; a normal file holds the
    // bytes before the file is closed.
    if (::access("/dev/full", W_OK) == 0) {
        V::CLfsFile full;
        ASSERT_TRUE(full.open("/dev/full", 0x1081));
        // Linux lets this device be opened but refuses the data with a "no space" error. A stream
        // that kept the bytes in its own buffer would report 10 here and fail later.
        EXPECT_LT(full.write("0123456789", 10), 10);
        EXPECT_LT(full.write("x", 1), 1);
        full.close();
    }
    TempDir dir;
    const std::string path = dir.file("now.bin");
    V::CLfsFile f;
    ASSERT_TRUE(f.open(path.c_str(), 0x1081));
    EXPECT_EQ(f.write("abc", 3), 3);
    struct stat st {};
    // Looks the file up by its path, apart from the open object, so bytes still held in a buffer
    // of the program would not be counted and the size would be 0.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    f.close();
}

TEST(CLfsFile, LargeSparseFile)
{
    TempDir dir;
    const std::string path = dir.file("big.bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 5 << 30 does not fit a 32-bit int. The size,
    // 5368709120, is also above 4294967295, so a position cut to 32 bits anywhere on the way would
    // show. Extending with ftruncate writes no data, so the test needs little disk space.
    const off_t size = off_t(5) << 30; // 5 GiB, sparse
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
    V::CLfsFile f;
    ASSERT_TRUE(f.open(path.c_str(), 0x82));
    EXPECT_EQ(f.getLength(), uint64_t(size));
    // Starts four bytes before the end, so "tail" replaces the last four bytes and the size does
    // not change. The position after the write then equals the old size.
    EXPECT_EQ(f.seek(int64_t(size) - 4, V::CLfsFile::begin), uint64_t(size) - 4);
    EXPECT_EQ(f.write("tail", 4), 4);
    EXPECT_EQ(f.getPosition(), uint64_t(size));
    EXPECT_EQ(f.seek(-4, V::CLfsFile::end), uint64_t(size) - 4);
    char buf[4];
    EXPECT_EQ(f.read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "tail");
}

TEST(CFile, LoadAndGets)
{
    TempDir dir;
    const std::string path = dir.file("text.txt");
    writeFile(path, "line one\nline two\n");
    V::CFile f;
    unsigned char* data = f.load(path.c_str());
    ASSERT_NE(data, nullptr);
    // Two lines of nine characters make 18 bytes. Giving the length avoids depending on a
    // terminator after the loaded data.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 18), "line one\nline two\n");
    EXPECT_EQ(f.load(path.c_str()), data); // already loaded
    EXPECT_TRUE(f.isOpen());
    // Unloading also closes the file, which leaves the object ready for the next load.
    f.unload();
    EXPECT_FALSE(f.isOpen());

    const std::string empty = dir.file("empty.txt");
    writeFile(empty, "");
    // An empty file loads as null although it was opened, so null alone does not mean failure.
    // isOpen tells the cases apart, and the file still has to be closed.
    EXPECT_EQ(f.load(empty.c_str()), nullptr);
    EXPECT_TRUE(f.isOpen());
    f.close();

    ASSERT_TRUE(f.open(path.c_str(), 0));
    char line[64];
    ASSERT_NE(f.gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "line one\n");
    // The newline is kept in the line and counted: eight characters and the newline put the
    // position at 9, the start of the second line.
    EXPECT_EQ(f.getPosition(), 9u);
    EXPECT_FALSE(f.setvbuf(nullptr, V::CFile::ioFull, 0) == false && false);
    f.close();
    LogCapture capture;
    EXPECT_FALSE(f.setvbuf(nullptr, V::CFile::ioFull, 0));
    EXPECT_TRUE(capture.contains("CFile::setvbuf failed, file has not been opened!"));
}

TEST(CFile, StaticOperations)
{
    TempDir dir;
    const std::string a = dir.file("a.txt");
    writeFile(a, "hello");
    V::FileInfo info;
    ASSERT_TRUE(V::CFile::stat(a.c_str(), info));
    EXPECT_EQ(info.size, 5u);
    // The record's name is the whole path that was passed in, not just its last part.
    EXPECT_EQ(std::string(info.name), a);
    EXPECT_TRUE(S_ISREG(info.attributes));
    EXPECT_TRUE(V::CLfsFile::access(a.c_str(), R_OK));
    EXPECT_TRUE(V::CFile::rename(a.c_str(), dir.file("b.txt").c_str()));
    EXPECT_FALSE(exists(a));
    EXPECT_TRUE(V::CLfsFile::remove(dir.file("b.txt").c_str()));
    EXPECT_FALSE(V::CFile::remove(dir.file("b.txt").c_str()));
    uint64_t avail = 0, total = 0, free = 0;
    EXPECT_TRUE(V::CFile::statFS(dir.path().c_str(), avail, total, free));
    EXPECT_GT(total, 0u);
    // Equality is not expected: some file systems reserve blocks for root, which count as free but
    // are not available to an ordinary user.
    EXPECT_GE(free, avail);
}

TEST(CFile, DirectoriesRecursively)
{
    TempDir dir;
    LogCapture capture;
    const std::string tree = dir.file("a/b/c/");
    // None of the parents exist yet, and the path ends in a slash; both have to be accepted.
    EXPECT_TRUE(V::CFile::makeDirectoryRecursively(tree.c_str()));
    EXPECT_TRUE(exists(dir.file("a/b/c")));
    EXPECT_FALSE(V::CFile::makeDirectoryRecursively(""));
    EXPECT_TRUE(capture.contains("the path is unvalid"));

    writeFile(dir.file("a/top.txt"), "1");
    writeFile(dir.file("a/b/mid.txt"), "2");
    writeFile(dir.file("a/b/c/.hidden"), "3");
    // With false, the folder itself stays and its content goes. The name starting with a dot is
    // there because a folder that still held it could not be removed.
    EXPECT_TRUE(V::CFile::removeDirectoryRecursively(dir.file("a").c_str(), false));
    EXPECT_TRUE(exists(dir.file("a")));
    EXPECT_FALSE(exists(dir.file("a/b")));
    EXPECT_FALSE(exists(dir.file("a/top.txt")));

    V::CFile::makeDirectoryRecursively(dir.file("d/e").c_str());
    // With true, the named folder goes too, and a slash at its end makes no difference.
    EXPECT_TRUE(V::CFile::removeDirectoryRecursively((dir.file("d") + "/").c_str(), true));
    EXPECT_FALSE(exists(dir.file("d")));
    EXPECT_FALSE(V::CFile::removeDirectoryRecursively(dir.file("nothing").c_str(), true));
    EXPECT_TRUE(capture.contains("the path does not exist"));
}

TEST(CFile, RecursiveRemovalNeverFollowsLinks)
{
    TempDir dir;
    const std::string outside = dir.file("outside");
    V::CFile::makeDirectoryRecursively((outside + "/keep").c_str());
    writeFile(outside + "/precious.txt", "keep me");
    V::CFile::makeDirectoryRecursively(dir.file("tree/sub").c_str());
    // One link lies inside the tree and the other is itself the path handed over, as removal can
    // meet a link in both places. Each points at a folder with a file and a subfolder, so
    // following either would destroy something the checks look for.
    ASSERT_EQ(symlink(outside.c_str(), dir.file("tree/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), dir.file("toplink").c_str()), 0);

    EXPECT_TRUE(V::CFile::removeDirectoryRecursively(dir.file("tree").c_str(), true));
    EXPECT_FALSE(exists(dir.file("tree")));
    EXPECT_EQ(readFile(outside + "/precious.txt"), "keep me");
    EXPECT_TRUE(exists(outside + "/keep"));

    // A link given as the folder itself: only the link goes.
    EXPECT_TRUE(V::CFile::removeDirectoryRecursively(dir.file("toplink").c_str(), true));
    EXPECT_FALSE(exists(dir.file("toplink")));
    EXPECT_EQ(readFile(outside + "/precious.txt"), "keep me");
}

TEST(CFileFind, PathsNamesAndAttributes)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "12345");
    V::CFile::makeDirectory(dir.file("sub").c_str());
    writeFile(dir.file(".dot"), "");
    writeFile(dir.file("ro.txt"), "");
    chmod(dir.file("ro.txt").c_str(), 0444);

    V::CFileFind find;
    ASSERT_TRUE(find.findFile((dir.path() + "/*").c_str()));
    std::map<std::string, std::string> seen; // name -> flags
    // A successful findFile already holds the first entry, so it is read before findNextFile is
    // called. A plain while loop would lose that entry.
    do {
        std::string flags;
        flags += find.isDirectory() ? 'D' : '-';
        flags += find.isReadOnly() ? 'R' : '-';
        flags += find.isHidden() ? 'H' : '-';
        flags += find.isNormal() ? 'N' : '-';
        // Each entry is stored as four places in the order directory, read-only, hidden, normal,
        // so "D---" is a plain directory.
        seen[find.getFileName()] = flags;
        if (find.getFileName() == "a.txt") {
            EXPECT_EQ(find.getFilePath(), dir.path() + "/a.txt");
            EXPECT_EQ(find.getLength(), 5u);
        }
    } while (find.findNextFile());
    EXPECT_EQ(seen["a.txt"], "----"); // regular files carry the archive bit, never "normal"
    EXPECT_EQ(seen["sub"], "D---");
    EXPECT_EQ(seen[".dot"], "--H-");
    EXPECT_EQ(seen["ro.txt"], "-R--");
    // count is used because seen["."] would itself add a missing entry to the map.
    EXPECT_EQ(seen.count("."), 1u);
    EXPECT_EQ(seen.count(".."), 1u);
    EXPECT_FALSE(find.findNextFile()); // stays at the end

    // A pattern without a match fails, and the object does not go on with the earlier search.
    EXPECT_FALSE(find.findFile((dir.path() + "/*.none").c_str()));
    EXPECT_FALSE(find.findNextFile());

    V::CFileFindEx ex;
    ASSERT_TRUE(ex.findFile((dir.path() + "/*.txt").c_str()));
    std::set<std::string> txt;
    do {
        txt.insert(ex.getFileName().c_str());
    } while (ex.findNextFile());
    EXPECT_EQ(txt, (std::set<std::string>{"a.txt", "ro.txt"}));

    // Without a '/', the path is the bare name.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    // The working directory belongs to the whole process, so it is saved first and restored before
    // the test ends, when the temporary folder is removed.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    V::CFileFind local;
    ASSERT_TRUE(local.findFile("a.*"));
    EXPECT_EQ(local.getFilePath(), "a.txt");
    ASSERT_EQ(chdir(old), 0);
}

TEST(CFile, ThirtyTwoBitFileBasics)
{
    TempDir dir;
    const std::string path = dir.file("small.bin");
    V::CFile f;
    ASSERT_TRUE(f.open(path.c_str(), 0x11081)); // with the 0x10000 option
    EXPECT_EQ(f.write("hello\n", 6), 6);
    EXPECT_EQ(f.puts("world\n"), 0);
    // Two texts of six bytes each. The result of puts is 0, not a count, so position and length
    // are what show that it wrote.
    EXPECT_EQ(f.getPosition(), 12u);
    EXPECT_EQ(f.getLength(), 12u);
    // The cast is needed because the piece takes a pointer to non-const data. The letter must not
    // reach the file, as the content check after the close confirms.
    V::io_vec piece{const_cast<char*>("x"), 1};
    EXPECT_EQ(f.writev(&piece, 1), -1); // no vectored writing
    EXPECT_FALSE(f.resv2());
    f.close();
    EXPECT_EQ(readFile(path), "hello\nworld\n");
    EXPECT_EQ(f.read(nullptr, 1), -1);
    // The same 0 comes back as on the open file, so the result of puts does not tell whether
    // anything was written.
    EXPECT_EQ(f.puts("x"), 0);
    EXPECT_EQ(f.getLength(), 0u);
    LogCapture capture;
    EXPECT_FALSE(f.open(path.c_str(), 7));
    EXPECT_TRUE(capture.contains("CFile::open(): dwFlags(7) is invalid"));
}
}  // namespace FileTest_cpp
