/*
 * Runs MTPManager against in-memory devices and checks path lookup, copying with progress reports,
 * stopping, failures and presence probing. A test describes its device tree in a lambda; the
 * fixture registers it with the backend and has the manager open it by serial. Download then reads
 * the object and calls Record, which appends to a global list that the test inspects once the copy
 * has returned. That list and its hook outlive a single test, so SetUp resets both. The last test
 * uses the libmtp backend instead and expects to find no device.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Fakes.h"
#include "MTPManager.h"
#include "VQR9Linker.h"
#include "netlog/Utf16.h"

// This file's own names, apart from the other test sources built with it.
namespace MtpManagerTest_cpp {
using namespace vqrlinker;
using namespace linker_test;
namespace {

struct Report {
    std::u16string name;
    uint64_t pos;
    unsigned user;
};
std::vector<Report> g_reports;
// Optional hook that runs inside the report callback, so a test can act in the middle of a copy.
std::function<void(uint64_t)> g_onReport;

// Passed to Download as its callback. The name is copied into the list, and the entry is stored
// before the hook runs, so a hook that stops the copy still leaves its own report recorded.
void Record(const char16_t* name, uint64_t pos, unsigned int user)
{
    g_reports.push_back({name, pos, user});
    if (g_onReport) g_onReport(pos);
}

// Gives an empty string for a missing file as well as for an empty one.
std::string ReadFile(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class MtpManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_reports.clear();
        // A hook left by an earlier test may hold that test's destroyed fixture, so it must go
        // before the next copy.
        g_onReport = nullptr;
        backend = std::make_shared<MemMtpBackend>();
        // The process id keeps test processes running side by side apart; tests within one process
        // reuse the name, so TearDown removes the file.
        local = (std::filesystem::temp_directory_path() / ("mtp_" + std::to_string(::getpid()) + ".bin")).string();
    }
    void TearDown() override { std::filesystem::remove(local); }

    // Installs a device made by make() under serial "SN" and opens it.
    MTPManager& Open(std::function<void(MemMtpDevice&)> fill)
    {
        // The backend runs this maker on every open, so fill is applied to a fresh device each
        // time and whatever it captures by reference must still exist then.
        backend->Set("SN", [fill] {
            auto d = std::make_unique<MemMtpDevice>();
            fill(*d);
            return d;
        });
        manager = std::make_unique<MTPManager>(backend);
        manager->SetSerialToFind(u"SN");
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(manager->OpenMatchingDevice());
        return *manager;
    }

    std::shared_ptr<MemMtpBackend> backend;
    std::unique_ptr<MTPManager> manager;
    std::string local;
};

MemNode Record_(const std::string& name, const std::string& data) { return File(name, data); }

}  // namespace

TEST_F(MtpManagerTest, NoMatchingDeviceLeavesNoneOpen)
{
    MTPManager m(backend);
    m.SetSerialToFind(u"missing");
    EXPECT_FALSE(m.OpenMatchingDevice());
    EXPECT_FALSE(m.HasDevice());
    std::string id;
    EXPECT_FALSE(m.FindObjectByPath(u"/storage/emulated/0/a", id));
}

TEST_F(MtpManagerTest, StorageChoiceAndSecondAttempt)
{
    auto& m = Open([](MemMtpDevice& d) {
        d.storages = {Folder("\u5185\u90e8\u5171\u4eab\u5b58\u50a8\u7a7a\u95f4", {Folder("DCIM", {Record_("in.kav", "I")})}),
                      Folder("SD card", {Folder("DCIM", {Record_("sd.kav", "S")})})};
    });
    std::string id;
    // An emulated path goes to the internal storage, any other to the card.
    EXPECT_TRUE(m.FindObjectByPath(u"/storage/emulated/0/DCIM/in.kav", id));
    // Ids are child indexes from the storage down: storage 0, its child 0 (DCIM), that folder's
    // child 0 (in.kav).
    EXPECT_EQ(id, "0/0/0");
    EXPECT_TRUE(m.FindObjectByPath(u"/storage/ABCD-1234/DCIM/sd.kav", id));
    EXPECT_EQ(id, "1/0/0");
    // Not on the chosen storage: the first listed storage is searched next.
    EXPECT_TRUE(m.FindObjectByPath(u"/storage/ABCD-1234/DCIM/in.kav", id));
    EXPECT_EQ(id, "0/0/0");
    EXPECT_FALSE(m.FindObjectByPath(u"/storage/emulated/0/DCIM/none.kav", id));
    // Too few components for the storage prefix.
    EXPECT_FALSE(m.FindObjectByPath(u"/storage/emulated", id));
    EXPECT_FALSE(m.FindObjectByPath(u"/storage/emulated/0", id));
}

TEST_F(MtpManagerTest, OneStorageServesEveryPath)
{
    auto& m = Open([](MemMtpDevice& d) { d.storages = {Folder("Card", {Folder("Record", {Record_("a.kav", "A")})})}; });
    std::string id;
    EXPECT_TRUE(m.FindObjectByPath(u"/storage/emulated/0/Record/a.kav", id));
    EXPECT_TRUE(m.FindObjectByPath(u"/storage/X/Record/a.kav", id));
}

TEST_F(MtpManagerTest, EveryComponentMustMatchInOrder)
{
    // /Record/b/c.kav must not be found as /Record/c.kav when "b" is missing.
    auto& m = Open([](MemMtpDevice& d) {
        d.storages = {Folder("Internal storage", {Folder("Record", {Record_("c.kav", "C"), Folder("x")})})};
    });
    std::string id;
    EXPECT_FALSE(m.FindObjectByPath(u"/storage/emulated/0/Record/b/c.kav", id));
    EXPECT_FALSE(m.FindObjectByPath(u"/storage/emulated/0/Missing/Record/c.kav", id));
    EXPECT_TRUE(m.FindObjectByPath(u"/storage/emulated/0/Record/c.kav", id));
    // Names compare exactly.
    EXPECT_FALSE(m.FindObjectByPath(u"/storage/emulated/0/record/c.kav", id));
}

TEST_F(MtpManagerTest, LargeFoldersAreSearchedToTheEnd)
{
    auto& m = Open([](MemMtpDevice& d) {
        std::vector<MemNode> files;
        // f249 is the last of the 250 children, so it is found only if the whole listing is
        // searched.
        for (int i = 0; i < 250; ++i) files.push_back(Record_("f" + std::to_string(i), ""));
        d.storages = {Folder("Internal storage", {Folder("DCIM", files)})};
    });
    std::string id;
    EXPECT_TRUE(m.FindObjectByPath(u"/storage/emulated/0/DCIM/f249", id));
    EXPECT_EQ(id, "0/0/249");
}

TEST_F(MtpManagerTest, CopyReportsRisingCountsThenTheEnd)
{
    auto& m = Open([](MemMtpDevice& d) {
        d.chunk = 4;
        d.storages = {Folder("Internal storage", {Record_("a.kav", "0123456789")})};
    });
    EXPECT_TRUE(m.Download(u"/storage/emulated/0/a.kav", NET_LOG_PRIVATE::Utf8ToUtf16(local), Record, 77));
    // Ten bytes in chunks of 4 arrive as 4, 4 and 2, giving running totals 4, 8 and 10, then the
    // end value.
    ASSERT_EQ(g_reports.size(), 4u);
    EXPECT_EQ(g_reports[0].pos, 4u);
    EXPECT_EQ(g_reports[1].pos, 8u);
    EXPECT_EQ(g_reports[2].pos, 10u);
    EXPECT_EQ(g_reports[3].pos, VQR_DOWNLOAD_POS_END);
    EXPECT_EQ(g_reports[3].name, u"/storage/emulated/0/a.kav");
    EXPECT_EQ(g_reports[3].user, 77u);
    EXPECT_EQ(ReadFile(local), "0123456789");
    EXPECT_FALSE(m.Running());
}

TEST_F(MtpManagerTest, EmptyObjectGivesOneEndReport)
{
    auto& m = Open([](MemMtpDevice& d) { d.storages = {Folder("Internal storage", {Record_("e", "")})}; });
    EXPECT_TRUE(m.Download(u"/storage/emulated/0/e", NET_LOG_PRIVATE::Utf8ToUtf16(local), Record, 0));
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].pos, VQR_DOWNLOAD_POS_END);
    // file_size throws if the file is missing, so this also proves that an empty object still
    // creates its target.
    EXPECT_EQ(std::filesystem::file_size(local), 0u);
}

TEST_F(MtpManagerTest, StopEndsTheCopyAfterTheCurrentBuffer)
{
    auto& m = Open([](MemMtpDevice& d) {
        d.chunk = 2;
        d.storages = {Folder("Internal storage", {Record_("s", "abcdefghij")})};
    });
    // Stops from within the second report: chunks of 2 bring the total to 4 there, and the
    // remaining six bytes are never written.
    g_onReport = [this](uint64_t pos) {
        if (pos == 4) manager->Stop();
    };
    EXPECT_FALSE(m.Download(u"/storage/emulated/0/s", NET_LOG_PRIVATE::Utf8ToUtf16(local), Record, 0));
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports.back().pos, 4u);   // neither end nor error
    EXPECT_EQ(ReadFile(local), "abcd");    // the partial file stays
}

TEST_F(MtpManagerTest, ReadFailureReportsTheErrorValue)
{
    auto& m = Open([](MemMtpDevice& d) {
        d.chunk = 3;
        d.failReadAfterChunks = 2;
        d.storages = {Folder("Internal storage", {Record_("r", "abcdefghijkl")})};
    });
    EXPECT_FALSE(m.Download(u"/storage/emulated/0/r", NET_LOG_PRIVATE::Utf8ToUtf16(local), Record, 0));
    // Two chunks of 3 report 3 and 6, then the device fails and the error value takes the third
    // place.
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[1].pos, 6u);
    EXPECT_EQ(g_reports[2].pos, VQR_DOWNLOAD_POS_ERROR);
}

TEST_F(MtpManagerTest, WriteFailureReportsTheErrorValue)
{
    // On Linux, writes to /dev/full fail for lack of space. How many progress reports come before
    // the error is left open.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto& m = Open([](MemMtpDevice& d) { d.storages = {Folder("Internal storage", {Record_("w", "data")})}; });
    EXPECT_FALSE(m.Download(u"/storage/emulated/0/w", u"/dev/full", Record, 0));
    ASSERT_FALSE(g_reports.empty());
    EXPECT_EQ(g_reports.back().pos, VQR_DOWNLOAD_POS_ERROR);
}

TEST_F(MtpManagerTest, FilesOf4GiBAndMoreCountTrueBytes)
{
    // Above 32 bits: a 32-bit count would wrap at 4 GiB and break the rising order checked below.
    const uint64_t size = (5ull << 30) + 123;
    auto& m = Open([size](MemMtpDevice& d) {
        MemNode big = Record_("big.kav", "");
        big.virtualSize = size;
        d.storages = {Folder("Internal storage", {big})};
    });
    EXPECT_TRUE(m.Download(u"/storage/emulated/0/big.kav", u"/dev/null", Record, 0));
    ASSERT_GE(g_reports.size(), 2u);
    // The bound leaves out the last entry, which is the end value and not a byte count.
    for (size_t i = 1; i + 1 < g_reports.size(); ++i) EXPECT_GT(g_reports[i].pos, g_reports[i - 1].pos);
    EXPECT_EQ(g_reports[g_reports.size() - 2].pos, size);
    EXPECT_EQ(g_reports.back().pos, VQR_DOWNLOAD_POS_END);
}

TEST_F(MtpManagerTest, PresenceProbeNeverReopensADeviceInUse)
{
    std::atomic<bool> inCopy{false}, release{false};
    auto& m = Open([&](MemMtpDevice& d) {
        d.chunk = 1;
        // Holds the copy inside the device's read until release is set, which keeps the device in
        // use while the main thread probes.
        d.onChunk = [&] {
            inCopy = true;
            while (!release) std::this_thread::yield();
        };
        d.storages = {Folder("Internal storage", {Record_("x", "ab")})};
    });
    const int opensBefore = backend->opens;
    // Until the join, checks must not return early: destroying a thread that is still joinable
    // terminates the process.
    std::thread download([&] { EXPECT_TRUE(m.Download(u"/storage/emulated/0/x", NET_LOG_PRIVATE::Utf8ToUtf16(local), Record, 0)); });
    while (!inCopy) std::this_thread::yield();
    EXPECT_TRUE(m.ProbeAttached());             // busy: attached, and left alone
    EXPECT_EQ(backend->opens, opensBefore);
    release = true;
    download.join();
    EXPECT_TRUE(m.ProbeAttached());             // idle: opened afresh
    EXPECT_EQ(backend->opens, opensBefore + 1);
    // An empty maker erases the serial, so the next open returns null as if the device were
    // unplugged.
    backend->Set("SN", nullptr);
    EXPECT_FALSE(m.ProbeAttached());
}

TEST(LibMtpBackend, NoDeviceAttachedFindsNone)
{
    auto backend = MakeLibMtpBackend();
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->Open("VQR-NOT-ATTACHED-0001"), nullptr);
    // An empty serial must match nothing, not just any device.
    EXPECT_EQ(backend->Open(""), nullptr);
    MTPManager m(backend);
    m.SetSerialToFind(u"VQR-NOT-ATTACHED-0001");
    EXPECT_FALSE(m.OpenMatchingDevice());
}
}  // namespace MtpManagerTest_cpp
