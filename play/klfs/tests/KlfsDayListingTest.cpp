// Listings over virtual paths kept in file handles: the day listing (bitmap and day
// cursor in its handle) and the one-day listing (a read handle whose search walks on).
#include "KlfsTestUtil.h"
#include "KlfsInternal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KlfsDayListingTest_cpp {
using namespace klplay;
using namespace klfs_test;
namespace {

class KlfsDayListing : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        img = work() + "/daylist.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
    }
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
    static std::string day_of(kl_time t)
    {
        char s[40];
        std::snprintf(s, sizeof s, "%04d-%02d-%02d", 2000 + kl_time_year(t), kl_time_month(t), kl_time_day(t));
        return s;
    }
    static std::vector<std::string> days(const char* path)
    {
        std::vector<std::string> v;
        kl_find_record rec{};
        int h = kl_findfirst(path, &rec);
        if (h < 0) {
            return v;
        }
        v.push_back(rec.name);
        while (kl_findnext(h, &rec) == 0 && v.size() < 100) {
            v.push_back(rec.name);
        }
        EXPECT_EQ(kl_findclose(h), 0);
        return v;
    }
    static int open_handles(int kind)
    {
        int n = 0;
        // Live handles only: those of earlier mounts are dead until their owner closes them.
        kl_for_each_handle([&](kl_file_handle* h) { n += h->path_kind == kind && h->state == KL_FILE_READ && h->d; });
        return n;
    }
};

} // namespace

TEST_F(KlfsDayListing, DaysComeInCalendarOrderFromTheHandlesBitmap)
{
    // Noon UTC, so that the days hold in every zone the tests run under. Recorded out
    // of order (a clock set back), across a year end, two on one day.
    const int64_t noons[] = {1614945600 /* 2021-03-05 */, 1615118400 /* 2021-03-07 */,
                             1609416000 /* 2020-12-31 */, 1609502400 /* 2021-01-01 */,
                             1614945600 + 3600 /* 2021-03-05 again */};
    for (int64_t t : noons) {
        g_now = t;
        ASSERT_EQ(record(0, 0, 1, pattern(3000, uint32_t(t))), 0);
    }
    ASSERT_EQ(host_init({img}), 1);
    std::vector<std::string> want;
    for (const kl_file_info& f : search()) {
        if (want.empty() || want.back() != day_of(f.start_time)) {
            want.push_back(day_of(f.start_time));
        }
    }
    ASSERT_EQ(want.size(), 4u);
    EXPECT_EQ(days("/mnt/idea0"), want);

    // While a day listing is open, it is a kind-6 handle whose cursor stands on the day
    // given last; closing it frees the handle.
    kl_find_record rec{};
    int h = kl_findfirst("/idea0", &rec);
    ASSERT_GE(h, 0);
    EXPECT_EQ(std::string(rec.name), want[0]);
    kl_file_handle* listing = nullptr;
    kl_for_each_handle([&](kl_file_handle* x) {
        if (x->path_kind == 6) {
            listing = x;
        }
    });
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(listing->day_bitmap.size() * 4, 3328u);
    EXPECT_EQ(day_of(listing->adapter_time), want[0]);
    ASSERT_EQ(kl_findnext(h, &rec), 0);
    EXPECT_EQ(std::string(rec.name), want[1]);
    EXPECT_EQ(day_of(listing->adapter_time), want[1]);
    EXPECT_EQ(kl_findclose(h), 0);
    EXPECT_EQ(open_handles(6), 0);
    EXPECT_EQ(kl_findclose(h), -1); // once only
    EXPECT_EQ(kl_findnext(h, &rec), -1);

    // A new initialisation ends open listings and frees their handles: next and close
    // find nothing.
    h = kl_findfirst("/idea0", &rec);
    ASSERT_GE(h, 0);
    ASSERT_EQ(host_init({img}), 1);
    EXPECT_EQ(kl_file_handle_count(), 0u);
    EXPECT_EQ(kl_findnext(h, &rec), -1);
    EXPECT_EQ(kl_findclose(h), -1);
}

TEST_F(KlfsDayListing, EmptyPartitionsAndBadPathsListNothingAndKeepNoHandle)
{
    kl_find_record rec{};
    struct Case {
        const char* path;
    };
    for (const Case& c : {Case{"/idea0"}, Case{"/ideb0"}, Case{"/idea3"}, Case{"/idea0/2021-03-05/1/*"},
                          Case{"/idea0/2021-13-05/1/*"}, Case{"/idea0/2021-03-05/0/*"}, Case{"noide"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kl_findfirst(c.path, &rec), -1);
    }
    EXPECT_EQ(open_handles(6), 0);
    EXPECT_EQ(open_handles(0), 0);
}

TEST_F(KlfsDayListing, OneDayListsTheChannelsRecordingsOfThatDayOnly)
{
    g_now = 1614945600; // 2021-03-05 12:00 UTC
    ASSERT_EQ(record(0, 0, 2, pattern(2000, 1)), 0);
    g_now += 600;
    ASSERT_EQ(record(0, 0, 5, pattern(2000, 9)), 0); // another channel
    g_now += 600;
    int rh = -1; // a picture on the same channel
    ASSERT_EQ(kl_rec_open(0, 0, 2, 0, 0, 3, &rh), 0);
    std::vector<uint8_t> pic = pattern(1500, 2);
    ASSERT_EQ(kl_rec_write(rh, pic.data(), uint32_t(pic.size())), 0);
    ASSERT_EQ(kl_rec_close(rh), 0);
    g_now += 600;
    ASSERT_EQ(record(0, 0, 2, pattern(140000, 3)), 0); // two clusters
    g_now += 86400;
    ASSERT_EQ(record(0, 0, 2, pattern(2000, 4)), 0); // the next day
    ASSERT_EQ(host_init({img}), 1);

    std::vector<kl_file_info> mine = search(2);
    ASSERT_EQ(mine.size(), 4u);
    const std::string day = day_of(mine[0].start_time);
    std::vector<kl_find_record> got;
    kl_find_record rec{};
    int h = kl_findfirst(("/idea0/" + day + "/3/*").c_str(), &rec);
    ASSERT_GE(h, 0);
    EXPECT_EQ(open_handles(0), 1);
    do {
        got.push_back(rec);
    } while (kl_findnext(h, &rec) == 0 && got.size() < 10);
    EXPECT_EQ(kl_findclose(h), 0);
    EXPECT_EQ(open_handles(0), 0);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        const kl_file_info& f = mine[i];
        char name[112];
        std::snprintf(name, sizeof name, "%02d.%02d.%02d-%02d.%02d.%02d[R][@%x][%d].%s", kl_time_hour(f.start_time),
                      kl_time_minute(f.start_time), kl_time_second(f.start_time), kl_time_hour(f.end_time),
                      kl_time_minute(f.end_time), kl_time_second(f.end_time), f.first_cluster, int(f.repeat_no),
                      i == 1 ? "jpg" : "kav");
        EXPECT_EQ(std::string(got[i].name), name) << i;
        EXPECT_EQ(got[i].start, int64_t(kl_time_to_calendar(&f.start_time))) << i;
    }
    EXPECT_EQ(got[0].size, 2048u);
    EXPECT_EQ(got[1].size, 1536u);
    EXPECT_EQ(got[2].size, 140288u); // whole sectors across the cluster boundary
    // Each listed name opens the recording it names, the picture's ".jpg" name too.
    const std::vector<uint8_t> contents[] = {pattern(2000, 1), pic, pattern(140000, 3)};
    for (size_t i = 0; i < got.size(); ++i) {
        kl_file_handle* fh = kl_fopen(("/idea0/" + day + "/3/" + got[i].name).c_str(), "rb");
        ASSERT_NE(fh, nullptr) << got[i].name;
        std::vector<uint8_t> back(size_t(got[i].size) + 512);
        back.resize(kl_fread(back.data(), 1, back.size(), fh));
        EXPECT_EQ(back.size(), size_t(got[i].size)) << got[i].name;
        EXPECT_TRUE(same_prefix(back, contents[i])) << got[i].name;
        EXPECT_EQ(kl_fclose(fh), 0);
    }
}
}  // namespace KlfsDayListingTest_cpp
