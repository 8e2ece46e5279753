// Reserved-area catalogue and the space summary over one formatted image.
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsReservedTest_cpp {
using namespace klfs_test;
namespace {
// Each test gets its own freshly formatted one-partition image, mounted in recorder mode, so
// cluster counts, catalogue entries and log lines start from a known state. Tests that remount
// through host_init must fetch the partition pointer again with get_pdp.
class KlfsReserved : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        img = work() + "/reserved.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
    }
    // Host mode and the disk list are process-wide, so both are reset here; otherwise a test that
    // ended in host mode would pass that state on to the next one.
    void TearDown() override
    {
        ide_close_all();
        kl_set_host_mode(0);
        ide_set_disk_list({});
    }
};
} // namespace

TEST_F(KlfsReserved, CatalogueAddsDeletesAndListsByExactName)
{
    ASSERT_EQ(rev_manager_area_header_check(0, 0), 0);
    kl_rev_item_info info{};
    ASSERT_EQ(rev_manager_add_item(0, 0, "Tagex", 1, &info), 0);
    // A request of 1 reserves 1024 sectors, which is 512 KB and matches the buffers used below.
    EXPECT_EQ(info.sectors, 1024u);
    EXPECT_EQ(rev_manager_add_item(0, 0, "Tagex", 1, &info), 1);   // taken
    EXPECT_EQ(rev_manager_add_item(0, 0, "T", 1, &info), 0);       // another name
    EXPECT_EQ(rev_manager_add_item(0, 0, "Toolong8", 1, &info), 7); // 8 characters
    // An oversized request is refused with the same code, 1, as a name already taken.
    EXPECT_EQ(rev_manager_add_item(0, 0, "big", 65 * 1024, &info), 1);
    EXPECT_EQ(rev_manager_del_item(0, 0, "Tag"), 2); // no prefix matches
    ASSERT_EQ(rev_manager_del_item(0, 0, "T"), 0);    // deletes "T", not "Tagex"
    kl_rev_item_info items[4];
    // The count goes in as the capacity of the array and comes back as the number of entries
    // found, so it has to be set again before each call.
    uint32_t n = 4;
    ASSERT_EQ(rev_manager_read_items(0, 0, items, &n), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(std::string(items[0].name, strnlen(items[0].name, 8)).c_str(), "Tagex");

    // Contents round trip inside the reserved clusters; requests outside are refused.
    std::vector<uint8_t> data = pattern(1024 * 512, 3), back(1024 * 512);
    ASSERT_EQ(rev_manager_write_content(0, 0, items[0].offset, 1024, data.data()), 0);
    ASSERT_EQ(rev_manager_read_content(0, 0, items[0].offset, 1024, back.data()), 0);
    EXPECT_EQ(data, back);
    kl_driver* d = get_pdp(0, 0);
    EXPECT_EQ(rev_manager_read_content(0, 0, d->p.rev_header_offset - 1, 1, back.data()), 1);
    // First sector behind the reserved clusters, counted from the partition start like the item
    // offsets. A two-sector write at end - 1 begins inside the area and finishes outside it, so
    // the check must cover the whole range and not just its start.
    uint32_t end = d->p.rev_clus * d->p.sec_pre_clus + d->p.data_offset;
    EXPECT_EQ(rev_manager_write_content(0, 0, end - 1, 2, data.data()), 1); // would reach a recording cluster

    // In host mode the catalogue reads the same.
    ASSERT_EQ(host_init({img}), 1);
    n = 4;
    ASSERT_EQ(rev_manager_read_items(0, 0, items, &n), 0);
    EXPECT_EQ(n, 1u);
}

TEST_F(KlfsReserved, SpaceSummaryCountsMountedPartitions)
{
    kl_fs_info info{};
    ASSERT_EQ(kl_get_fs_info(&info), 0);
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(info.work_count, 1);
    // A cluster is 256 sectors and a megabyte 2048, so eight clusters make one megabyte. The
    // product is widened to 64 bits first because 32 bits would overflow from 2^24 clusters on.
    EXPECT_EQ(info.total_mb, uint32_t(uint64_t(d->p.total_clus) * 256 / 2048));
    EXPECT_EQ(info.free_mb, uint32_t(uint64_t(d->p.total_clus - 1) * 256 / 2048));
    ASSERT_EQ(record(0, 0, 1, pattern(400000, 1)), 0);
    ASSERT_EQ(kl_get_fs_info(&info), 0);
    EXPECT_EQ(info.free_mb, uint32_t(uint64_t(d->p.total_clus - 1 - d->p.current_cluster) * 256 / 2048));
    EXPECT_NE(info.earliest, 0u);
    EXPECT_LE(info.earliest, info.latest);
    // The flag is set on the live partition in memory: the summary call still succeeds but leaves
    // the failed partition out of the total.
    d->p.error_flag = KL_ERR_FAILED;
    ASSERT_EQ(kl_get_fs_info(&info), 0);
    EXPECT_EQ(info.total_mb, 0u);
}

TEST_F(KlfsReserved, DiskLogKeepsLinesAndWrapsWithoutStraddling)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    auto readLog = [&] {
        std::string all;
        uint32_t off = 0;
        char buf[777];
        for (int guard = 0; guard < 100000; ++guard) {
            int r = hddlog_get(d, &off, buf, sizeof buf);
            // The text is appended before the result is checked, because the call that reports the
            // end may still deliver some. Lines longer than the buffer arrive over several calls
            // and are joined here.
            all += buf;
            if (r) {
                break;
            }
        }
        return all;
    };
    std::string log = readLog();
    EXPECT_NE(log.find("[WIN32 HDDLOG][0]"), std::string::npos);
    EXPECT_NE(log.find("[Operation][0-0] format\n"), std::string::npos);
    EXPECT_NE(log.find("][Info][0-0] Init klfs"), std::string::npos);
    ASSERT_EQ(hddlog_append(d, "Operation", "value %d%%", 5), 0);
    log = readLog();
    EXPECT_NE(log.find("] value 5%\n"), std::string::npos);
    // Fill past the end: the oldest lines go, every line stays whole.
    std::string big(1500, 'x');
    // 8000 lines of over 1500 bytes come to more than 12 MB, enough to push out the format line
    // written at setup.
    for (int i = 0; i < 8000; ++i) {
        hddlog_append(d, "Operation", "%d %s", i, big.c_str());
    }
    log = readLog();
    EXPECT_EQ(log.find("format\n"), std::string::npos);
    EXPECT_NE(log.find("7999 " + big + "\n"), std::string::npos);
    size_t pos = log.find("[WIN32 HDDLOG]");
    ASSERT_NE(pos, std::string::npos);
    // From the first tag on, each line must end in a newline and start with the 14-character tag.
    // Leading spaces are allowed and lines of spaces alone are skipped, so a fragment of an
    // overwritten line would fail here.
    for (size_t at = pos; at < log.size();) {
        size_t nl = log.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        std::string line = log.substr(at, nl - at);
        size_t lead = line.find_first_not_of(' ');
        if (lead != std::string::npos) {
            EXPECT_EQ(line.compare(lead, 14, "[WIN32 HDDLOG]"), 0) << line.substr(0, 60);
        }
        at = nl + 1;
    }
}

TEST_F(KlfsReserved, UserDataFollowsItsRecording)
{
    const uint8_t card[12] = {0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x09, 3, 0};
    int h = -1;
    ASSERT_EQ(kl_rec_open(0, 0, 3, 2, 3, 0, &h), 0);
    ASSERT_EQ(kl_rec_set_user_data(h, card), 0);
    auto data = pattern(5000, 1);
    ASSERT_EQ(kl_rec_write(h, data.data(), uint32_t(data.size())), 0);
    ASSERT_EQ(kl_rec_close(h), 0);
    ASSERT_EQ(host_init({img}), 1);
    auto found = search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, 3);
    ASSERT_EQ(found[0].ud_index, 1u);
    uint8_t back[12];
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(ud_read_item(d, found[0].ud_index, found[0].first_cluster, back), 0);
    EXPECT_EQ(std::memcmp(back, card, 10), 0);
    // Index 0 holds no entry, and a valid index is refused when the first cluster passed with it
    // is not that of the owning recording; both give 10.
    EXPECT_EQ(ud_read_item(d, 0, found[0].first_cluster, back), 10);
    EXPECT_EQ(ud_read_item(d, 1, found[0].first_cluster + 1, back), 10);

    struct Case {
        uint8_t pattern0;
        uint8_t channel;
        bool match;
    } cases[] = {{0x21, 3, true}, {0xFF, 3, true}, {0x2F, 255, true}, {0x1F, 3, false}, {0x21, 4, false}};
    for (const Case& c : cases) {
        uint8_t pat[12];
        std::memcpy(pat, card, 12);
        pat[0] = c.pattern0;
        pat[10] = c.channel;
        EXPECT_EQ(ud_pattern_match(pat, card), c.match) << int(c.pattern0) << " " << int(c.channel);
    }
}

TEST_F(KlfsReserved, LogAreaReadsAsAByteStream)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->p.log_offset, 0u);
    auto text = pattern(0x4000 * 512, 9);
    {
        kl_write_intent intent;
        const uint64_t first = d->p.start_sector + d->p.log_offset;
        // Four writes of 4096 sectors fill the 8 MB area.
        for (uint32_t s = 0; s < 0x4000; s += 4096) {
            ASSERT_EQ(blk_write_sectors(kl_dev_of(d), 4096, first + s, text.data() + size_t(s) * 512), 0);
        }
    }
    ASSERT_EQ(host_init({img}), 1);
    kl_file_handle* h = kl_fopen("/mnt/idea0/log/recorder.log", "rb");
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> back;
    // 10007 is no multiple of 512, so reads start and end inside sectors. The 8388608 bytes take
    // 838 full reads and a last one of 2742.
    std::vector<uint8_t> buf(10007);
    size_t n;
    while ((n = kl_fread(buf.data(), 1, buf.size(), h)) > 0) {
        back.insert(back.end(), buf.begin(), buf.begin() + long(n));
    }
    EXPECT_EQ(back, text);
    // Seeks back from the end of the stream to byte 488 of the second sector; the 100 bytes read
    // run on into the third.
    ASSERT_EQ(kl_fseek(h, 1000, SEEK_SET), 0);
    ASSERT_EQ(kl_fread(buf.data(), 1, 100, h), 100u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, text.begin() + 1000));
    kl_fclose(h);
    // Only one disk is mounted, so a path on the second cannot open, nor can a log path without a
    // file name.
    EXPECT_EQ(kl_fopen("/mnt/idea1/log/x", "rb"), nullptr);
    EXPECT_EQ(kl_fopen("/mnt/idea0/log/", "rb"), nullptr);
}
}  // namespace KlfsReservedTest_cpp
