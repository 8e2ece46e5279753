// The user-data search, clear, card print and dump; the disk log appended to every
// partition and its header print; the reserved-area manager's area rebuild.
#include "KlfsInternal.h"
#include "KlfsTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace KlfsUserDataLogTest_cpp {
using namespace klfs_test;
namespace {

std::vector<std::string> g_lines;
void capture(int, const char* line) { g_lines.emplace_back(line); }
bool printed(const std::string& text)
{
    for (const std::string& l : g_lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class KlfsUserDataLog : public ::testing::Test {
protected:
    VirtualClock clock;
    std::string img;
    void SetUp() override
    {
        img = work() + "/udlog.img";
        make_image(img, kDiskBytes);
        stamp_magic(img, 0);
        ASSERT_EQ(recorder_init({img}), 1);
        g_lines.clear();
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

TEST_F(KlfsUserDataLog, UserDataSearchMatchesPatternsInTurn)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_NE(d, nullptr);
    const uint8_t cardA[12] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0, 0, 0x01, 5, 0};
    const uint8_t cardB[12] = {0x21, 0x43, 0x65, 0x87, 0xA9, 0, 0, 0, 0, 0x02, 5, 0};
    uint32_t slotA = 0, slotB = 0, slotOther = 0;
    kl_write_intent intent;
    ASSERT_EQ(ud_add_item(d, 700, cardA, &slotA), 0);
    ASSERT_EQ(ud_add_item(d, 700, cardB, &slotB), 0);
    ASSERT_EQ(ud_add_item(d, 800, cardB, &slotOther), 0);
    uint8_t any[12];
    std::memset(any, 0xFF, sizeof any);
    uint8_t wildA[12];
    std::memcpy(wildA, cardA, 12);
    wildA[0] = 0x1F; // high nibble 1, any low nibble
    uint8_t pair[24];
    std::memcpy(pair, cardA, 12);
    std::memcpy(pair + 12, cardB, 12);
    uint8_t swapped[24];
    std::memcpy(swapped, cardB, 12);
    std::memcpy(swapped + 12, cardA, 12);
    struct Case {
        const uint8_t* patterns;
        uint32_t count;
        uint32_t cluster;
        uint32_t slot;
        int want;
    } cases[] = {
        {cardA, 1, 700, slotA, 0},   {wildA, 1, 700, slotA, 0},   {any, 1, 700, slotA, 0},
        {cardB, 1, 700, slotA, 0},   {pair, 2, 700, slotA, 0},    {swapped, 2, 700, slotA, 10},
        {cardB, 1, 800, slotOther, 0}, {cardA, 1, 800, slotA, 10}, // the slot belongs to another recording
        {cardA, 1, 700, 0, 10},      {nullptr, 0, 700, slotA, 0},
    };
    // A pattern is tried on each item of the recording in turn: the second card of
    // recording 700 matches cardB alone; in the wrong order the pair does not match.
    for (const Case& c : cases) {
        EXPECT_EQ(ud_search(d, c.patterns, c.count, c.cluster, c.slot), c.want)
            << c.count << " " << c.cluster << " " << c.slot;
    }

    // The card print and the dump.
    ud_print_card(cardA);
    EXPECT_TRUE(printed("CardNO: 05 01000000009a78563412\n"));
    ud_dump_all();
    EXPECT_TRUE(printed("first_item:1,--last_item:4\n"));
    EXPECT_TRUE(printed("|       800| 050200000000a987654321|\n"));

    // Clearing the area leaves no item: nothing matches any more.
    ASSERT_EQ(ud_clear(d), 0);
    uint8_t back[12];
    EXPECT_EQ(ud_read_item(d, slotA, 700, back), 10);
    EXPECT_EQ(ud_search(d, cardA, 1, 700, slotA), 10);
}

TEST_F(KlfsUserDataLog, TheLogOfEveryPartitionAndItsHeader)
{
    kl_driver* d = get_pdp(0, 0);
    ASSERT_EQ(hddlog_info(d), 0);
    EXPECT_TRUE(printed("hdd log info offset"));
    EXPECT_TRUE(printed("size 10485760 bytes"));
    ASSERT_EQ(hddlog_append_all("Operation", "all of them %d%%", 7), 0);
    uint32_t off = 0;
    char text[65536];
    std::string all;
    for (int r = 0; r == 0;) {
        r = hddlog_get(d, &off, text, sizeof text);
        all += text;
    }
    // Formatted once: the percent sign is not taken as a format a second time.
    EXPECT_NE(all.find("[Operation][0-0] all of them 7%\n"), std::string::npos) << all;
    EXPECT_EQ(hddlog_info(nullptr), 1);
}

// The mount with a metadata check clears the error flag of a partition whose metadata
// reads back and leaves a mount entry; the init entry logs one line per partition.
TEST_F(KlfsUserDataLog, MountCheckClearsASoundPartitionAndBothEntriesLog)
{
    kl_driver* d = get_pdp(0, 0);
    d->p.error_flag = 15;
    ASSERT_EQ(save_pdp(d), 0);
    EXPECT_EQ(kl_fs_mount_check(0, 0), 0);
    d = get_pdp(0, 0);
    EXPECT_EQ(d->p.error_flag, 0u);
    EXPECT_TRUE(printed("so error flag of this driver will be cleared"));
    EXPECT_EQ(kl_fs_mount_check(0, 3), -1); // no such partition
    ASSERT_EQ(_append_init_log(), 0);
    uint32_t off = 0;
    char text[65536];
    std::string all;
    for (int r = 0; r == 0;) {
        r = hddlog_get(d, &off, text, sizeof text);
        all += text;
    }
    EXPECT_NE(all.find("[Operation][0-0] Mount, name:"), std::string::npos) << all;
    EXPECT_NE(all.find("err_flag:0, total_clus:"), std::string::npos) << all;
    EXPECT_NE(all.find("[Info][0-0] Init klfs, current 0-0, disk_num:1, name:"), std::string::npos) << all;
}

TEST_F(KlfsUserDataLog, TheReservedAreaIsRebuiltEmptyAtItsPlace)
{
    kl_rev_item_info info{};
    ASSERT_EQ(rev_manager_add_item(0, 0, "Tagex", 1, &info), 0);
    kl_driver* d = get_pdp(0, 0);
    d->p.rev_header_offset = 0; // lost
    EXPECT_EQ(rev_manager_area_header_check(0, 0), 5);
    EXPECT_EQ(rev_manager_area_rebuild(3, 0), 6);
    ASSERT_EQ(rev_manager_area_rebuild(0, 0), 0);
    EXPECT_EQ(d->p.rev_header_offset, d->p.data_offset + 0x14000);
    EXPECT_EQ(d->p.rev_header_size, 4096u);
    EXPECT_EQ(rev_manager_area_header_check(0, 0), 0);
    kl_rev_item_info items[4];
    uint32_t n = 4;
    ASSERT_EQ(rev_manager_read_items(0, 0, items, &n), 0);
    EXPECT_EQ(n, 0u);
    // The space now runs to the end of the reserved clusters.
    ASSERT_EQ(rev_manager_add_item(0, 0, "chinfo", 1024, &info), 0);
    EXPECT_EQ(info.offset, d->p.data_offset + 0x14000 + 4096);
    // Saved: the next mount finds the same place.
    ide_close_all();
    ASSERT_EQ(host_init({img}), 1);
    EXPECT_EQ(rev_manager_area_header_check(0, 0), 0);
}
}  // namespace KlfsUserDataLogTest_cpp
