// A recording cut short by someone else while it is being indexed: the index ends (with
// fewer entries) and the process goes on; the parser reads the file with positioned reads,
// never through a mapping that would fault on the missing pages.
#include "FileSource/CFileParser.h"
#include "MediaFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace TruncatedIndexTest_cpp {
namespace {

class CutWhileIndexed : public IFileParserListener {
public:
    explicit CutWhileIndexed(std::string path, size_t cutAt) : m_path(std::move(path)), m_cutAt(cutAt) {}
    void OnIndexEntry(SF_INDEX_INFO*) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (++entries == m_cutAt) {
            EXPECT_EQ(::truncate(m_path.c_str(), 64 << 10), 0);
        }
    }
    void OnIndexFinished() override { Done(1); }
    void OnIndexFailed() override { Done(0); }
    void OnIndexReset() override {}
    void OnFileTime(int, int) override {}
    void OnIndexProgress(int) override {}
    void Done(int r)
    {
        std::lock_guard<std::mutex> g(lock);
        results.push_back(r);
        cond.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::minutes(5), [&] { return !results.empty(); });
    }
    std::mutex lock;
    std::condition_variable cond;
    size_t entries = 0;
    std::vector<int> results;

private:
    std::string m_path;
    size_t m_cutAt;
};

TEST(TruncatedIndex, CutShortUnderARunningIndex)
{
    // About 8 MB of 300 frames: several of the parser's 2 MB read blocks.
    const std::string made = test::MakeMedia(
        "cut_src_8mb.ts", "-f lavfi -i testsrc2=size=640x480:rate=25:duration=12 -c:v libx264 -preset ultrafast "
                      "-qp 2 -g 25 -bf 0 -pix_fmt yuv420p");
    ASSERT_FALSE(made.empty());
    const auto fullSize = std::filesystem::file_size(made);
    ASSERT_GT(fullSize, uintmax_t(6 << 20));
    for (const char* name : {"cut_early.ts", "cut_late.ts"}) {
        SCOPED_TRACE(name);
        const std::string path = test::WorkDir() + "/" + name;
        std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
        CutWhileIndexed listener(path, name[4] == 'e' ? 2 : 60);
        CFileParser parser(&listener);
        ASSERT_EQ(parser.Start(path.c_str(), 0), 1);
        ASSERT_TRUE(listener.Wait());
        parser.Stop();
        ASSERT_EQ(listener.results.size(), 1u);
        EXPECT_EQ(listener.results.front(), 0) << "a file cut short fails its index";
        EXPECT_EQ(std::filesystem::file_size(path), uintmax_t(64 << 10));
        // Entries past the cut are not made up: far fewer than the whole file's 300 frames.
        EXPECT_LT(listener.entries, size_t(200));
        // A frame asked by index past the cut does not read back.
        Tarvo::FrameSift::FS_INDEX_INFO request{};
        request.payloadoffset = int64_t(fullSize - 4096);
        Tarvo::FrameSift::FS_FRAME_INFO frame{};
        EXPECT_NE(parser.GetFrameByIndex(&request, &frame), 1);
        std::filesystem::remove(path);
    }
}

} // namespace
}  // namespace TruncatedIndexTest_cpp
} // namespace klplay
