// Index texts in recording headers and the summary lines of a channel's day, through
// virtual paths: written in host mode on a listed image, read back, generated where a
// recording has none, and kept inside their recording and buffer.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

#include <mutex>
#include <string>

// This file's own names, apart from the other test sources built with it.
namespace KlfsIndexSummaryTest_cpp {
using namespace klfs_test;
namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;
void capture(int, const char* line)
{
    std::lock_guard<std::mutex> g(g_logMutex);
    g_log.emplace_back(line);
}
bool logged(const std::string& text)
{
    std::lock_guard<std::mutex> g(g_logMutex);
    return std::find(g_log.begin(), g_log.end(), text) != g_log.end();
}

// A recording written through a path ("wb"): its 262144-byte header comes first.
void write_recording(uint32_t channelFrom1, const std::vector<uint8_t>& data)
{
    char path[128];
    std::snprintf(path, sizeof path, "/idea0/2026-12-14/%u/10.00.00-10.05.00[M].kav", channelFrom1);
    kl_file_handle* w = kl_fopen(path, "wb");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(kl_fwrite(data.data(), 1, data.size(), w), data.size());
    g_now += 30;
    ASSERT_EQ(kl_fclose(w), 0);
    g_now += 5;
}

std::string idx_path(const kl_file_info& f)
{
    std::string p = kl_file_path(f);
    return p.substr(0, p.size() - 4) + ".idx";
}

std::string date_dir(kl_time t)
{
    char s[64];
    std::snprintf(s, sizeof s, "/idea0/%d-%d-%d", 2000 + kl_time_year(t), kl_time_month(t), kl_time_day(t));
    return s;
}

std::string summary_line(const kl_file_info& f)
{
    static const char* kTypes = "RAMCH";
    char s[128];
    std::snprintf(s, sizeof s, "file=\"%02d.%02d.%02d-%02d.%02d.%02d[%c][@%x][%d].kav\"\n", kl_time_hour(f.start_time),
                  kl_time_minute(f.start_time), kl_time_second(f.start_time), kl_time_hour(f.end_time),
                  kl_time_minute(f.end_time), kl_time_second(f.end_time), f.type < 5 ? kTypes[f.type] : 'R',
                  f.first_cluster, int(f.repeat_no));
    return s;
}

std::vector<std::string> all_lines(const std::string& path, int size = 4096)
{
    std::vector<std::string> out;
    kl_file_handle* h = kl_fopen(path.c_str(), "rb");
    EXPECT_NE(h, nullptr) << path;
    if (!h) {
        return out;
    }
    std::vector<char> buf(static_cast<size_t>(size));
    while (kl_fgets(buf.data(), size, h)) {
        out.emplace_back(buf.data());
        if (out.size() > 1000) {
            break;
        }
    }
    kl_fclose(h);
    return out;
}

class KlfsIndexSummary : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        g_now = 1797261253;
        img = work() + "/index_summary.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
        // Two recordings made by the recorder itself: no header, so no index room.
        ASSERT_EQ(record(0, 0, 2, pattern(20000, 7)), 0);
        g_now += 10;
        ide_close_all();
        ASSERT_EQ(host_init({img}), 1);
        {
            std::lock_guard<std::mutex> g(g_logMutex);
            g_log.clear();
        }
        kl_set_log_sink(capture, 9);
    }
    void TearDown() override
    {
        kl_set_log_sink(nullptr, 0);
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};

} // namespace

TEST_F(KlfsIndexSummary, IndexTextIsWrittenIntoTheHeaderAndReadsBack)
{
    auto data = pattern(100000, 3);
    write_recording(4, data);
    auto found = search(3);
    ASSERT_EQ(found.size(), 1u);
    const kl_file_info f = found[0];

    // Text crossing the 4096-byte buffer several times, in odd pieces.
    std::string text;
    for (int i = 0; text.size() < 10000; ++i) {
        text += "frame " + std::to_string(i) + " at offset " + std::to_string(i * 977) + "\n";
    }
    kl_file_handle* w = kl_fopen(idx_path(f).c_str(), "wb");
    ASSERT_NE(w, nullptr);
    size_t off = 0;
    for (size_t piece : {size_t(1), size_t(4095), size_t(3), size_t(5000)}) {
        ASSERT_EQ(kl_fwrite(text.data() + off, 1, piece, w), piece);
        off += piece;
    }
    ASSERT_EQ(kl_fputs(text.c_str() + off, w), int(text.size() - off));
    // The header is the limit.
    EXPECT_EQ(kl_ftell(w), long(text.size()));
    ASSERT_EQ(kl_fseek(w, 0, SEEK_END), 0);
    std::vector<uint8_t> big(262144, 'x');
    EXPECT_EQ(kl_fwrite(big.data(), 1, big.size(), w), 0u);
    ASSERT_EQ(kl_fclose(w), 0);

    kl_file_handle* r = kl_fopen(idx_path(f).c_str(), "rb");
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> got(262144 + 100);
    // Whole sectors bypass the buffer, the rest goes through it; the count stops at the
    // header's end.
    ASSERT_EQ(kl_fread(got.data(), 1, 8192, r), 8192u);
    ASSERT_EQ(kl_fread(got.data() + 8192, 1, got.size() - 8192, r), 262144u - 8192);
    EXPECT_EQ(std::string(got.begin(), got.begin() + long(text.size())), text);
    EXPECT_EQ(got[text.size()], 0); // the terminator written at close
    const size_t kb = (text.size() + 1 + 1023) / 1024 * 1024;
    EXPECT_TRUE(std::all_of(got.begin() + long(text.size()) + 1, got.begin() + long(kb), [](uint8_t b) { return b == 0xFF; }));
    // Reading 100 bytes 60 bytes before the end gives 60.
    ASSERT_EQ(kl_fseek(r, 262144 - 60, SEEK_SET), 0);
    EXPECT_EQ(kl_fread(got.data(), 1, 100, r), 60u);
    EXPECT_EQ(kl_ftell(r), 262144);
    EXPECT_EQ(kl_fseek(r, 1, SEEK_END), -1);
    // The end of an index is the end of the header, not of the recording's data.
    ASSERT_EQ(kl_fseek(r, 0, SEEK_END), 0);
    EXPECT_EQ(kl_ftell(r), 262144);
    EXPECT_EQ(kl_fread(got.data(), 1, 10, r), 0u);
    // Lines through the byte-wise line reader.
    ASSERT_EQ(kl_fseek(r, 0, SEEK_SET), 0);
    char line[64];
    ASSERT_NE(kl_fgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "frame 0 at offset 0\n");
    ASSERT_EQ(kl_fclose(r), 0);

    // The recording's data behind the header is untouched.
    EXPECT_EQ(read_all(f, 32768).size(), (data.size() + 1023) / 1024 * 1024);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), read_all(f, 32768).begin()));

    // The same recording without its cluster in the name: found by channel, start time
    // and repeat number.
    std::string p = idx_path(f);
    p.replace(p.find("[@"), p.find(']', p.find("[@")) - p.find("[@") + 1, "");
    kl_file_handle* r2 = kl_fopen(p.c_str(), "rb");
    ASSERT_NE(r2, nullptr) << p;
    char first[32] = {};
    ASSERT_EQ(kl_fread(first, 1, 19, r2), 19u);
    EXPECT_STREQ(first, "frame 0 at offset 0");
    kl_fclose(r2);
}

TEST_F(KlfsIndexSummary, IndexPathsThatNameNothingAreRefused)
{
    auto recorded = search(2);
    ASSERT_EQ(recorded.size(), 1u);
    // A recording without a header has no room for an index: writing one would land in
    // its video data.
    const std::string img0 = sha(img);
    EXPECT_EQ(kl_fopen(idx_path(recorded[0]).c_str(), "wb"), nullptr);
    kl_file_handle* r = kl_fopen(idx_path(recorded[0]).c_str(), "rb");
    ASSERT_NE(r, nullptr);
    char b[16];
    EXPECT_EQ(kl_fread(b, 1, sizeof b, r), 0u);
    kl_fclose(r);
    EXPECT_EQ(sha(img), img0);

    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"/idea0/2026-12-14/0/10.00.00-10.05.00[M].idx", nullptr},           // channel 0: silent
        {"/idea3/2026-12-14/1/10.00.00-10.05.00[M].idx", "No such driver!\n"}, // no partition 3
        {"/idea0/2026-12-14/9/23.59.58-23.59.59[M].idx", "No file /idea0/2026-12-14/9/23.59.58-23.59.59[M].idx!\n"},
        {"/idea0/2026-12-14/1/10.00.00-10.05.00[MMMMMMMMMMMMMMMMMMMMMMMMMM].idx", nullptr}, // type text too long
        {"/idea0/2026-13-14/1/10.00.00-10.05.00[M].idx", nullptr},                          // no month 13
        {"/idea0/1/10.00.00-10.05.00[M].idx", nullptr},                                      // components missing
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(g_logMutex);
            g_log.clear();
        }
        EXPECT_EQ(kl_fopen(c.path, "rb"), nullptr) << c.path;
        if (c.message) {
            EXPECT_TRUE(logged(c.message)) << c.path;
        } else {
            std::lock_guard<std::mutex> g(g_logMutex);
            EXPECT_TRUE(g_log.empty()) << c.path << ": " << (g_log.empty() ? "" : g_log[0]);
        }
    }
    std::string longName = "/idea0/2026-12-14/1/" + std::string(300, '1') + ".idx";
    EXPECT_EQ(kl_fopen(longName.c_str(), "rb"), nullptr);
}

TEST_F(KlfsIndexSummary, SummaryOfADayGeneratesALinePerRecordingWithoutWritingTheImage)
{
    for (int i = 0; i < 3; ++i) {
        write_recording(4, pattern(5000 + size_t(i) * 700, uint32_t(i)));
    }
    write_recording(5, pattern(3000, 9)); // another channel
    g_now += 86400;
    write_recording(4, pattern(3000, 10)); // the next day
    auto rec = search(3);
    ASSERT_EQ(rec.size(), 4u);
    ASSERT_FALSE(kl_time_day(rec[0].start_time) == kl_time_day(rec[3].start_time));
    std::vector<std::string> want;
    for (int i = 0; i < 3; ++i) {
        want.push_back(summary_line(rec[size_t(i)]));
    }

    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    const std::string before = sha(img);
    const std::string path = date_dir(rec[0].start_time) + "/4/summary.idx";
    EXPECT_EQ(all_lines(path), want);
    EXPECT_TRUE(logged("End of summary index!\n"));
    // The generated lines went to the summary areas (the overlay in host mode): a second
    // pass reads them from there; the image itself is unchanged.
    EXPECT_GT(ide_overlay_sectors(0), 0u);
    EXPECT_EQ(all_lines(path), want);
    EXPECT_EQ(sha(img), before);
    // A small caller buffer gets a line in pieces.
    auto pieces = all_lines(path, 8);
    std::string joined;
    for (auto& p : pieces) {
        EXPECT_LE(p.size(), 7u);
        joined += p;
    }
    EXPECT_EQ(joined, want[0] + want[1] + want[2]);

    // Seeking a summary read handle names a recording by its first cluster.
    kl_file_handle* h = kl_fopen(path.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kl_fseek(h, long(rec[1].first_cluster), SEEK_SET), 0);
    char line[128];
    ASSERT_NE(kl_fgets(line, sizeof line, h), nullptr);
    EXPECT_EQ(line, want[1]);
    EXPECT_EQ(kl_fseek(h, 3, SEEK_SET), -1); // a reserved cluster is no recording
    kl_fclose(h);

    // A day without recordings of the channel.
    {
        std::lock_guard<std::mutex> g(g_logMutex);
        g_log.clear();
    }
    EXPECT_TRUE(all_lines("/idea0/2025-1-1/4/summary.idx").empty());
    EXPECT_TRUE(logged("No summary index!\n"));
}

TEST_F(KlfsIndexSummary, SummaryLinesWrittenWithFputsReadBackWhole)
{
    write_recording(7, pattern(4000, 1));
    write_recording(7, pattern(4000, 2));
    auto rec = search(6);
    ASSERT_EQ(rec.size(), 2u);
    const std::string path = date_dir(rec[0].start_time) + "/7/summary.idx";
    kl_file_handle* w = kl_fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::vector<std::string> first = {summary_line(rec[0]), "only line\n"};
    for (auto& l : first) {
        ASSERT_EQ(kl_fputs(l.c_str(), w), int(l.size()));
    }
    // A line naming no recording is refused.
    EXPECT_EQ(kl_fputs("file=\"01.02.03-01.02.04[M][@999][0].kav\"\n", w), 0);
    EXPECT_TRUE(logged("No such file!\n"));
    EXPECT_EQ(kl_fputs("file=\"garbage\n", w), 0);
    // More than two sectors of text for the recording written at close: all of it is
    // kept.
    std::vector<std::string> second = {summary_line(rec[1])};
    for (int i = 0; i < 4; ++i) {
        second.push_back("note " + std::to_string(i) + " " + std::string(400, char('a' + i)) + "\n");
    }
    for (auto& l : second) {
        ASSERT_EQ(kl_fputs(l.c_str(), w), int(l.size()));
    }
    // A line that would pass the buffer's end is refused; the text stays as it was.
    std::string huge(4096, 'z');
    EXPECT_EQ(kl_fputs(huge.c_str(), w), 0);
    ASSERT_EQ(kl_fclose(w), 0);

    std::vector<std::string> want = first;
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(all_lines(path), want);
    // Through a fresh mount too: the text is on the disk.
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    EXPECT_EQ(all_lines(path), want);
}

TEST_F(KlfsIndexSummary, SummaryAreaIsFoundAlongTheChain)
{
    // The cluster behind the next recording's first one is held (reserved), so the
    // recording's header continues further on: its summary area does not lie at a
    // fixed distance from its first cluster.
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    const uint32_t spc = d->p.sec_pre_clus;
    const uint32_t next = d->p.current_cluster + 1;
    {
        kl_write_intent intent;
        uint8_t held = 0xC0;
        ASSERT_EQ(set_index_item_info(d, next + 1, &held, 1), 0);
        ASSERT_EQ(sync_dev(kl_dev_of(d)), 0);
    }
    write_recording(9, pattern(2000, 5));
    auto rec = search(8);
    ASSERT_EQ(rec.size(), 1u);
    ASSERT_EQ(rec[0].first_cluster, next);
    kl_dir_item head{};
    ASSERT_EQ(get_dir_item_info(d, next, &head), 0);
    ASSERT_EQ(head.fill_sectors, 512);
    ASSERT_EQ(head.down_cluster_no, next + 2);

    const std::string path = date_dir(rec[0].start_time) + "/9/summary.idx";
    kl_file_handle* w = kl_fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    const std::string line = summary_line(rec[0]);
    ASSERT_EQ(kl_fputs(line.c_str(), w), int(line.size()));
    ASSERT_EQ(kl_fclose(w), 0);

    const uint64_t base = d->p.start_sector + d->p.data_offset;
    // Header sectors 504-511 are the second cluster's last 8 sectors.
    auto area = read_at(img, (base + uint64_t(next + 2) * spc + spc - 8) * 512, line.size());
    EXPECT_EQ(std::string(area.begin(), area.end()), line);
    // The held cluster is not written.
    auto held = read_at(img, (base + uint64_t(next + 1) * spc + spc - 8) * 512, 4096);
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(all_lines(path), std::vector<std::string>{line});
}

TEST_F(KlfsIndexSummary, ManyRecordingsOfADayAllGetTheirLines)
{
    // More recordings than generated lines would fit into one buffer: every line is
    // still listed, and nothing is written past a buffer.
    ide_close_all();
    ASSERT_EQ(recorder_init({img}), 1);
    for (int i = 0; i < 90; ++i) {
        ASSERT_EQ(record(0, 0, 11, pattern(600, uint32_t(i)), 600), 0);
        g_now += 2;
    }
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    std::vector<kl_file_info> rec(200);
    int count = int(rec.size());
    kl_file_search_all(11, kl_make_time(0, 1, 1, 0, 0, 0), kl_make_time(63, 12, 31, 23, 59, 59), &count, rec.data(),
                       0xFF, 0, 0xFFFFFFFF);
    rec.resize(size_t(count));
    ASSERT_EQ(rec.size(), 90u);
    std::vector<std::string> want;
    for (auto& f : rec) {
        want.push_back(summary_line(f));
    }
    EXPECT_EQ(all_lines(date_dir(rec[0].start_time) + "/12/summary.idx"), want);
}

TEST_F(KlfsIndexSummary, SummaryAreaWithoutTerminatorEndsAtTheBuffersEnd)
{
    // A summary area filled to its last byte with text and no terminator (damage or a
    // foreign writer): the text ends at the buffer's end, and the next recording's
    // line follows.
    write_recording(3, pattern(2000, 1));
    write_recording(3, pattern(2000, 2));
    auto rec = search(2);
    ASSERT_EQ(rec.size(), 3u); // the recorder's own recording comes first
    kl_driver* d = get_pdp(0, 0);
    kl_dir_item head{};
    ASSERT_EQ(get_dir_item_info(d, rec[1].first_cluster, &head), 0);
    ASSERT_EQ(head.fill_sectors, 512);
    const uint64_t area = kl_abs(d, uint64_t(d->p.data_offset) + uint64_t(head.down_cluster_no) * 256 + 248);
    std::string full = "file=" + std::string(4096 - 5, 'x');
    {
        kl_write_intent intent;
        ASSERT_EQ(blk_write_sectors(0, 8, area, full.data()), 0);
        ASSERT_EQ(sync_dev(0), 0);
    }
    const std::string path = date_dir(rec[0].start_time) + "/3/summary.idx";
    for (int size : {100, 5000}) {
        auto lines = all_lines(path, size);
        ASSERT_GE(lines.size(), 3u) << size;
        EXPECT_EQ(lines[0], summary_line(rec[0]));
        std::string joined;
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            joined += lines[i];
        }
        EXPECT_EQ(joined, full) << size;
        EXPECT_EQ(lines.back(), summary_line(rec[2]));
    }
}

TEST_F(KlfsIndexSummary, FlushOfAnIndexWritesWholeKilobytesFilledWith0xFF)
{
    write_recording(4, pattern(3000, 8));
    auto rec = search(3);
    ASSERT_EQ(rec.size(), 1u);
    kl_driver* d = get_pdp(0, 0);
    const uint64_t first = (d->p.start_sector + d->p.data_offset + uint64_t(rec[0].first_cluster) * 256) * 512;
    kl_file_handle* w = kl_fopen(idx_path(rec[0]).c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::string text(513, 'i');
    ASSERT_EQ(kl_fwrite(text.data(), 1, text.size(), w), text.size());
    ASSERT_EQ(kl_fflush(w), 0);
    // On the image before the handle is closed: 513 bytes of text, 511 of 0xFF, and the
    // header's zeros behind the kilobyte.
    auto got = read_at(img, first, 2048);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 513), text);
    EXPECT_TRUE(std::all_of(got.begin() + 513, got.begin() + 1024, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(got.begin() + 1024, got.end(), [](uint8_t b) { return b == 0; }));
    // Reading through the write handle sees what was written.
    ASSERT_EQ(kl_fseek(w, 0, SEEK_SET), 0);
    ASSERT_EQ(kl_fwrite("J", 1, 1, w), 1u);
    ASSERT_EQ(kl_fseek(w, 0, SEEK_SET), 0);
    char two[3] = {};
    ASSERT_EQ(kl_fread(two, 1, 2, w), 2u);
    EXPECT_STREQ(two, "Ji");
    ASSERT_EQ(kl_fclose(w), 0);
    got = read_at(img, first, 515);
    EXPECT_EQ(got[0], 'J');
    EXPECT_EQ(got[513], 0); // the terminator
}
}  // namespace KlfsIndexSummaryTest_cpp
