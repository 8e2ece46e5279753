// Recorder-disk reads through the file front and the exported disk functions from several
// threads at once: both go through the file system's one disk lock (run under TSan too).
#include "CInstanceFactory.h"
#include "Common/CFileKL.h"
#include "Common/CFileProxy.h"
#include "KlfsTestUtil.h"
#include "klplay/PlayAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace klfs_test;

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace DiskLockTest_cpp {
namespace {

class DiskLock : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_image = work() + "/disklock.img";
        make_image(s_image, kDiskBytes);
        stamp_magic(s_image, 0);
        VirtualClock clock;
        ASSERT_EQ(recorder_init({s_image}), 1);
        for (uint32_t channel = 0; channel < 3; ++channel) {
            s_data[int(channel)] = pattern(150000 + 30000 * channel, 11 + channel);
            ASSERT_EQ(record(0, 0, channel, s_data[int(channel)]), 0);
            g_now += 600;
        }
        ide_close_all();
        ide_set_disk_list({});
    }

    void SetUp() override
    {
        CFileKL::RegisterClass();
        ASSERT_EQ(setenv("VQR_KLFS_DISKS", s_image.c_str(), 1), 0);
        ASSERT_EQ(PLAY_InitDisk(), 1);
        for (const kl_file_info& f : search()) {
            m_paths[int(f.channel)] = "/mnt" + kl_file_path(f);
        }
        ASSERT_EQ(m_paths.size(), s_data.size());
    }
    void TearDown() override
    {
        ide_close_all();
        unsetenv("VQR_KLFS_DISKS");
    }

    static inline std::string s_image;
    static inline std::map<int, std::vector<uint8_t>> s_data;
    std::map<int, std::string> m_paths;
};

TEST_F(DiskLock, ReadsAndDiskFunctionsAtOnce)
{
    std::atomic<bool> readersDone{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int channel = 0; channel < 3; ++channel) {
        readers.emplace_back([&, channel] {
            for (int round = 0; round < 4; ++round) {
                CFileProxy proxy;
                if (proxy.Open(m_paths[channel].c_str(), 1, nullptr) != 1) {
                    ++badReads;
                    return;
                }
                std::vector<uint8_t> got;
                std::vector<uint8_t> chunk(size_t(4096 + 1000 * channel));
                uint32_t n;
                while ((n = proxy.Read(chunk.data(), uint32_t(chunk.size()))) > 0) {
                    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
                }
                if (!same_prefix(got, s_data[channel])) {
                    ++badReads;
                }
            }
        });
    }
    std::thread disk([&] {
        std::vector<uint8_t> block(524288 + 16);
        while (!readersDone) {
            uint32_t total = 0, free = 0;
            EXPECT_EQ(PLAY_GetDriveSpaceInfo(&total, &free), 1);
            EXPECT_GT(total, 0u);
            EXPECT_EQ(PLAY_QueryEventRecord(m_paths[1].c_str(), block.data()), 1);
        }
    });
    for (auto& t : readers) {
        t.join();
    }
    readersDone = true;
    disk.join();
    EXPECT_EQ(badReads, 0);
}

} // namespace
}  // namespace DiskLockTest_cpp
} // namespace klplay
