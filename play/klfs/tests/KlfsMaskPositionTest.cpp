// The mask forms of positioning: channel, record-type and driver-type masks as words,
// and partition lists, checked against the plain forms and a reference list of heads.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

#include <algorithm>

// This file's own names, apart from the other test sources built with it.
namespace KlfsMaskPositionTest_cpp {
using namespace klfs_test;
namespace {

// The suite records one volume over two disks and mounts it again in host mode; the tests then
// only search it. The list of heads read back once in the suite setup is the reference that the
// masked searches are compared with.
class KlfsMaskPosition : public ::testing::Test {
protected:
    static inline std::vector<std::string> imgs;
    static inline std::vector<kl_file_info> heads; // sorted by start time, repeat number

    // Records one short recording on each of channels 1 to 3, one after the other, so a round
    // takes 3 * 2 + 30 = 36 seconds. The record type is (r + c) % 4, which spreads four types over
    // the channels; channel 2 writes two clusters, the others one. The clock is not advanced
    // between create and close.
    static void round(uint32_t driverType, int r)
    {
        const uint32_t spc = kl_get_default_sec_per_clus();
        std::vector<uint8_t> data = pattern(size_t(spc) * 512, uint32_t(r));
        for (uint32_t c = 0; c < 3; ++c) {
            kl_file_handle* h = nullptr;
            ASSERT_EQ(kl_file_create(c + 1, 2, uint8_t((r + int(c)) % 4), 3, 0, 0, driverType, &h), 0);
            for (uint32_t k = 0; k <= c % 2; ++k) {
                ASSERT_EQ(kl_file_write(h, data.data(), spc), 0);
            }
            ASSERT_EQ(kl_file_close(h), 0);
            g_now += 2;
        }
        g_now += 30;
    }

    static void SetUpTestSuite()
    {
        VirtualClock clock;
        imgs = {work() + "/maskpos0.img", work() + "/maskpos1.img"};
        for (const auto& img : imgs) {
            make_image(img, kDiskBytes);
            stamp_magic(img, 0);
        }
        ASSERT_EQ(recorder_init(imgs), 2);
        // Disk 1 becomes driver type 2 while disk 0 stays type 0, so the type passed to a round
        // decides the disk it lands on. Both type rings are rebuilt after the change.
        ASSERT_EQ(SetDriverType(1, 0, 2), 0);
        kl_build_type_ring(0);
        kl_build_type_ring(2);
        for (int r = 0; r < 24; ++r) {
            if (r == 16) {
                // The 22 rounds so far took under 800 seconds, so everything recorded from here on
                // sorts before them: heads 0 to 29 come from rounds 16 to 23, heads 30 to 95 from
                // rounds 0 to 15.
                g_now -= 86400; // a clock set back: a second section
            }
            round(0, r);
            if (r % 3 == 0) {
                round(2, r);
            }
        }
        // What the recorder still holds has to reach the images before they are closed and mounted
        // again.
        sync_all_dev();
        ide_close_all();
        ASSERT_EQ(host_init(imgs), 2);
        heads.resize(1024);
        // The count goes in as the capacity of the array and comes back as the number of heads
        // found.
        int n = int(heads.size());
        ASSERT_EQ(kl_file_search_all(0xFFFF, 0, 0xFFFFFFFF, &n, heads.data(), 0xFF, 0, 0xFFFFFFFF), 0);
        heads.resize(size_t(n));
        // 24 rounds on driver type 0 and 8 on type 2 (every third), three channels each: 96 heads.
        ASSERT_EQ(n, 24 * 3 + 8 * 3);
    }
    static void TearDownTestSuite()
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }

    kl_file_handle* h = nullptr;
    void SetUp() override { ASSERT_EQ(kl_file_open(&h, 1, 0), 0); }
    void TearDown() override { kl_file_close(h); }

    // By default no channel is selected while all record types and driver types are, so a test has
    // to name its channels and may narrow the rest.
    struct Masks {
        std::vector<uint32_t> channels = std::vector<uint32_t>(KL_CHANNEL_MASK_WORDS, 0);
        std::vector<uint32_t> types = std::vector<uint32_t>(KL_TYPE_MASK_WORDS, 0xFFFFFFFF);
        std::vector<uint32_t> drivers = std::vector<uint32_t>(KL_DRIVER_MASK_WORDS, 0xFFFFFFFF);
        Masks& channel(uint32_t c)
        {
            // Channel 300 is bit 12 of word 9. There is no range check: the channel must lie
            // within KL_CHANNEL_MASK_WORDS * 32.
            channels[c / 32] |= 1u << (c % 32);
            return *this;
        }
    };
    static bool sameHead(const kl_file_info& a, const kl_file_info& b)
    {
        return a.dev == b.dev && a.part == b.part && a.first_cluster == b.first_cluster;
    }
    // Heads listed by stepping the masked search from a time.
    std::vector<uint32_t> listed(const Masks& m, kl_time t, const std::vector<kl_driver*>* parts = nullptr,
                                 int includeAll = 1)
    {
        std::vector<uint32_t> got;
        // Positioning has to come first, as the stepping below continues from the state left in
        // the handle. The type mask and the partition list are passed only here. A failed
        // placement gives an empty list, which is the expected result for channels never recorded.
        if (file_goto_work_driver_generic(parts, h, m.channels.data(), t, NEXT_CHANNEL_CLUS, 0, m.types.data(),
                                          m.drivers.data(), includeAll, nullptr) != 0) {
            return got;
        }
        for (uint32_t c; (c = file_search_next_generic(h, m.channels.data(), t, 0, m.drivers.data())) != 0;) {
            // The disk number goes into the top byte because both disks number their clusters
            // alike: cluster 700 on disk 1 becomes 0x010002BC. It is read after the step, which
            // may have moved the handle to another disk.
            got.push_back(uint32_t(h->d->p.dev) << 24 | c);
            // A search that never ends is cut off one entry past the possible maximum, so the
            // comparison fails instead of the test hanging.
            if (got.size() > heads.size()) {
                break;
            }
        }
        return got;
    }
    // Builds the expected list in the same key format and time order as the stepped one. A
    // recording that starts and ends at second 100 counts as ending at 101, so it is listed from
    // 100 but no longer from 101.
    template <class Pred> static std::vector<uint32_t> want(kl_time t, Pred keep)
    {
        std::vector<uint32_t> v;
        for (const auto& f : heads) {
            // A recording that ends in the second it began covers that second.
            const kl_time end = f.end_time == f.start_time ? kl_time_add(f.end_time, 1) : f.end_time;
            if (end > t && keep(f)) {
                v.push_back(uint32_t(f.dev) << 24 | f.first_cluster);
            }
        }
        return v;
    }
};

} // namespace

TEST_F(KlfsMaskPosition, SteppingListsTheHeadsOfTheMaskedChannelsAndDrivers)
{
    const kl_time t0 = heads.front().start_time;
    struct Case {
        std::vector<uint32_t> channels;
        uint32_t driverBits; // driver types in the mask
        const char* what;
    };
    const Case cases[] = {
        {{1}, 0xFFFFFFFF, "one channel"},
        {{1, 3}, 0xFFFFFFFF, "two channels"},
        {{1, 2, 3}, 0xFFFFFFFF, "all three"},
        {{2}, 1u << 2, "driver type 2 only"},
        {{1, 3}, 1u << 0, "driver type 0 only"},
        {{5, 300}, 0xFFFFFFFF, "channels never recorded"},
    };
    for (const Case& c : cases) {
        // The three times are the start of the later-recorded section, a point inside the section
        // recorded first, where the whole other section must be passed over, and the start of the
        // last head.
        for (kl_time t : {t0, kl_time_add(heads[40].start_time, 1), heads.back().start_time}) {
            SCOPED_TRACE(std::string(c.what) + " from " + std::to_string(t));
            Masks m;
            for (uint32_t ch : c.channels) {
                m.channel(ch);
            }
            // Word 0 covers driver types 0 to 31, which is enough here since the volume has only
            // types 0 and 2.
            m.drivers[0] = c.driverBits;
            const auto keep = [&](const kl_file_info& f) {
                return std::count(c.channels.begin(), c.channels.end(), f.channel) &&
                       ((c.driverBits >> get_pdp(f.dev, f.part)->p.driver_type) & 1);
            };
            EXPECT_EQ(listed(m, t), want(t, keep));
        }
    }
}

TEST_F(KlfsMaskPosition, OneChannelMaskPlacesLikeThePlainForm)
{
    for (uint32_t channel : {1u, 2u, 3u}) {
        Masks m;
        m.channel(channel);
        for (size_t i = 1; i < heads.size(); i += 5) {
            for (int dir : {NEXT_CHANNEL_CLUS, NEXT_FILE_CLUS, PRE_FILE_CLUS}) {
                const kl_time t = kl_time_add(heads[i].start_time, 1);
                SCOPED_TRACE(std::to_string(channel) + " #" + std::to_string(i) + " dir " + std::to_string(dir));
                int plain = file_goto_work_driver(nullptr, h, channel, t, dir, 0, 0xFF, 0xFFFFFFFF, 1);
                // Both forms move the same handle, so the plain result is saved before the masked
                // call overwrites it.
                const uint32_t plainClus = h->cur_cluster;
                const kl_driver* plainPart = h->d;
                int masked = file_goto_work_driver_generic(nullptr, h, m.channels.data(), t, dir, 0, m.types.data(),
                                                           m.drivers.data(), 1, nullptr);
                ASSERT_EQ(masked, plain);
                if (plain == 0) {
                    EXPECT_EQ(h->cur_cluster, plainClus);
                    EXPECT_EQ(h->d, plainPart);
                }
            }
        }
    }
}

TEST_F(KlfsMaskPosition, TypeMaskWordsPassOverRecordingsOfOtherTypes)
{
    // Stepping forward with only record type 1 wanted lands on the next type-1 recording
    // of the channel; a type above 7 (outside the plain 8-bit mask) is still a mask bit.
    const uint32_t channel = 2;
    for (size_t i = 0; i + 1 < heads.size(); i += 7) {
        Masks m;
        m.channel(channel);
        std::fill(m.types.begin(), m.types.end(), 0);
        m.types[0] = 1u << 1;
        const kl_time t = heads[i].start_time;
        // The heads are sorted by time, so the first match is the nearest later one. On channel 2
        // type 1 falls on rounds divisible by 4.
        auto next = std::find_if(heads.begin(), heads.end(), [&](const kl_file_info& f) {
            return f.channel == channel && f.type == 1 && f.start_time > t;
        });
        int rc = file_goto_work_driver_generic(nullptr, h, m.channels.data(), kl_time_add(t, 1), NEXT_FILE_CLUS, 0,
                                               m.types.data(), m.drivers.data(), 1, nullptr);
        // The last type 1 recording of channel 2 is head 82, from round 12, so i = 84 and i = 91
        // have no successor and the placement must fail.
        if (next == heads.end()) {
            EXPECT_NE(rc, 0) << i;
            continue;
        }
        ASSERT_EQ(rc, 0) << i;
        EXPECT_EQ(h->first_cluster, next->first_cluster) << i;
        EXPECT_EQ(h->type, 1) << i;
    }
}

TEST_F(KlfsMaskPosition, PartitionListsLimitTheSearch)
{
    Masks m;
    m.channel(1).channel(2).channel(3);
    const kl_time t0 = heads.front().start_time;
    std::vector<kl_driver*> second = {get_pdp(1, 0)};
    std::vector<kl_driver*> both = {get_pdp(0, 0), get_pdp(1, 0)};
    EXPECT_EQ(listed(m, t0, &second), want(t0, [](const kl_file_info& f) { return f.dev == 1; }));
    EXPECT_EQ(listed(m, t0, &second, 0), want(t0, [](const kl_file_info& f) { return f.dev == 1; }));
    EXPECT_EQ(listed(m, t0, &both, 0), want(t0, [](const kl_file_info&) { return true; }));
    // An empty list means no partitions at all, unlike a null pointer, which sets no limit.
    std::vector<kl_driver*> none;
    EXPECT_TRUE(listed(m, t0, &none).empty());
    const auto list = build_section_list_generic(1, &second, 1, 1);
    // Without this check the loop over the owners would pass on an empty list.
    ASSERT_FALSE(list.empty());
    for (const auto& n : list) {
        EXPECT_EQ(n.owner, second[0]);
    }
    EXPECT_EQ(build_section_list_generic(1, nullptr, 1, 0).size(), build_section_list(1, nullptr, 1, 0).size());
}

TEST_F(KlfsMaskPosition, MissingMasksFindNothing)
{
    Masks m;
    m.channel(1);
    EXPECT_NE(file_goto_work_driver_generic(nullptr, h, nullptr, 0, NEXT_CHANNEL_CLUS, 0, m.types.data(),
                                            m.drivers.data(), 1, nullptr),
              0);
    EXPECT_NE(file_goto_work_driver_generic(nullptr, h, m.channels.data(), 0, NEXT_CHANNEL_CLUS, 0, nullptr,
                                            m.drivers.data(), 1, nullptr),
              0);
    EXPECT_EQ(file_search_next_generic(h, m.channels.data(), 0, 0, nullptr), 0u);
    EXPECT_NE(file_search_clus_by_time_generic(h, nullptr, 0, 0, 0, NEXT_CHANNEL_CLUS, 0), 0);
    // An empty channel mask finds nothing at all.
    Masks empty;
    // An empty mask is a valid request that matches nothing, hence the exact code; for the null
    // masks above only failure is required.
    EXPECT_EQ(file_goto_work_driver_generic(nullptr, h, empty.channels.data(), 0, NEXT_CHANNEL_CLUS, 0,
                                            empty.types.data(), empty.drivers.data(), 1, nullptr),
              KL_ERR_NOT_FOUND);
}
}  // namespace KlfsMaskPositionTest_cpp
