// The exported class against the simulated recorder, through real adb processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "SimFixture.h"
#include "VQR9Linker.h"
#include "netlog/Utf16.h"

// This file's own names, apart from the other test sources built with it.
namespace EndToEndTest_cpp {
using namespace linker_test;
using NET_LOG_PRIVATE::Utf16ToUtf8;
using NET_LOG_PRIVATE::Utf8ToUtf16;
namespace {

struct Report {
    int id;
    unsigned port;
    std::string serial;
    int status;
};

std::mutex g_lock;
// Signalled for every report, so that WaitFor looks again as soon as something has changed.
std::condition_variable g_cv;
std::vector<Report> g_reports;

// Called from the library's detection thread while a test reads the list, hence the lock. The
// serial is stored as UTF-8 so that tests can compare it with plain literals.
int OnStatus(int id, unsigned short port, const char16_t* serial, int status, unsigned int)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_reports.push_back({id, port, Utf16ToUtf8(serial), status});
    g_cv.notify_all();
    return 0;
}

// What OnProgress records and acts on. It is global because the callback is a plain function; a
// test resets it before a download and reads it after the call has returned.
struct Progress {
    std::vector<uint64_t> positions;
    CVQR9Linker* linker = nullptr;
    // The device whose download is to be stopped from inside the progress report; 0 lets the copy
    // run on.
    int stopId = 0;
} g_progress;

void OnProgress(const char16_t*, uint64_t pos, unsigned int)
{
    g_progress.positions.push_back(pos);
    // Only real byte positions lie below the error value, so the error report does not ask for a
    // stop.
    if (g_progress.stopId && pos < VQR_DOWNLOAD_POS_ERROR) g_progress.linker->StopDownLoadFile(g_progress.stopId);
}

class EndToEnd : public testing::Test {
protected:
    // Runs once, before the first test of the suite, so the variables are in place before the
    // library starts any adb process.
    static void SetUpTestSuite()
    {
        ::setenv("VQR_SIM_ROOT", SimRoot().c_str(), 1);
        ::setenv("VQR_MTP_BACKEND", "folder", 1);
        ::setenv("VQR_SIM_SERVICE", "0", 1);   // no service ports: tests may run side by side
    }

    void SetUp() override
    {
        // Skipping here still runs TearDown, so DeInitLinker and CloseLog have to accept a linker
        // that was never started.
        if (!HaveSim()) GTEST_SKIP() << "the simulated adb is not built";
        {
            // The lock is held in a block of its own because the wait at the end of SetUp takes it
            // again, and a std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> l(g_lock);
            g_reports.clear();
        }
        g_progress = Progress{};
        std::filesystem::remove_all(SimRoot() + "/recorders");
        // Checks that search this log for a command, or for its absence, must see only the current
        // test's adb runs.
        std::filesystem::remove(SimRoot() + "/argv.log");
        // E2E-A is a recorder of the older type and E2E-B one of the newer, so a test can follow
        // both branches with one linker.
        dirA = MakeRecorder("E2E-A", "VQR9");
        dirB = MakeRecorder("E2E-B", "VQR7-Pro");
        const std::u16string adb = Utf8ToUtf16(SimAdb());
        linker.setAdbPath(adb.c_str());
        linker.OpenLog((SimRoot() + "/log/VQRlinker.log").c_str());
        ASSERT_TRUE(linker.InitLinker(OnStatus, 7));
        // Ids are given by the library and are known only from the offers, so both must have
        // arrived before they can be looked up.
        ASSERT_TRUE(WaitFor([] { return Offered("E2E-A") && Offered("E2E-B"); }));
        idA = IdOf("E2E-A");
        idB = IdOf("E2E-B");
    }

    void TearDown() override
    {
        // The log is closed last so that the shutdown can still write to it. Tests that have
        // already ended the linker or closed the log go through here too.
        linker.DeInitLinker();
        linker.CloseLog();
    }

    template <class F>
    static bool WaitFor(F done, int seconds = 300)   // a hang guard only
    {
        std::unique_lock<std::mutex> l(g_lock);
        return g_cv.wait_for(l, std::chrono::seconds(seconds), [&] {
            // The condition reads the list through Reports, which takes g_lock itself, so the lock
            // is let go for that call. It is taken back because wait_for expects it held when the
            // predicate returns.
            l.unlock();
            const bool d = done();
            l.lock();
            return d;
        });
    }
    // Returns a copy, so callers can go through it without the lock while the detection thread
    // adds more.
    static std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> l(g_lock);
        return g_reports;
    }
    static bool Offered(const std::string& serial)
    {
        for (const auto& r : Reports())
            if (r.serial == serial && r.port != 0) return true;
        return false;
    }
    // Gives the id from the first offer of the serial, or 0 if there has been none.
    static int IdOf(const std::string& serial)
    {
        for (const auto& r : Reports())
            if (r.serial == serial && r.port != 0) return r.id;
        return 0;
    }
    static unsigned PortOf(const std::string& serial)
    {
        for (const auto& r : Reports())
            if (r.serial == serial && r.port != 0) return r.port;
        return 0;
    }
    static std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

    CVQR9Linker linker;
    std::string dirA, dirB;
    int idA = 0, idB = 0;
};

// Fills a field of 34 units with at most 33 and leaves the rest zero, so it is terminated whatever
// the length of the value; a longer one is cut. Taking the array by reference keeps sizeof at the
// full 68 bytes instead of a pointer's size.
void Put(char16_t (&field)[34], const std::u16string& value)
{
    std::memset(field, 0, sizeof field);
    value.copy(field, 33);
}

// The simulated recorders' root goes at the end of the run.
class SimRootCleanup : public testing::Environment {
public:
    void TearDown() override
    {
        // With an error code the removal does not throw, so a folder that cannot be deleted does
        // not end the run with an exception.
        std::error_code ec;
        std::filesystem::remove_all(SimRoot(), ec);
    }
};
// The variable exists only so that the registration runs before main. GoogleTest takes over the
// object and deletes it, so nothing here may.
[[maybe_unused]] testing::Environment* const g_cleanup = testing::AddGlobalTestEnvironment(new SimRootCleanup);

}  // namespace

TEST_F(EndToEnd, DetectionAndLogin)
{
    const auto reports = Reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].serial, "E2E-A");
    // The lowest free ports from 37777 up (other programs on the machine may hold some).
    EXPECT_GE(reports[0].port, 37777u);
    EXPECT_EQ(reports[0].status, 0);
    EXPECT_EQ(reports[1].serial, "E2E-B");
    // Both are offered in the order of their serials, and ports are given upwards, so the second
    // port must be the higher one.
    EXPECT_GT(reports[1].port, reports[0].port);
    EXPECT_NE(idA, idB);
    EXPECT_NE(ReadAll(SimRoot() + "/run/forward-" + std::to_string(reports[0].port) + ".serial").find("E2E-A"),
              std::string::npos);
    EXPECT_EQ(linker.ForwordDevice(idA), 0);
    EXPECT_EQ(linker.ForwordDevice(999999), 1);

    // The codes checked here are 0 for accepted, 1 for an unknown recorder, 2 for a null argument
    // and 3 for a refused password. LoginDevice answers with the same codes for an id.
    EXPECT_EQ(linker.CheckPassword(u"E2E-A", u"x;echo Login OK"), 3);
    EXPECT_EQ(linker.CheckPassword(u"E2E-A", u"$(cat /password)"), 3);
    EXPECT_EQ(linker.CheckPassword(u"E2E-A", u"000000"), 3);
    EXPECT_EQ(linker.CheckPassword(u"E2E-A", u"888888"), 0);
    EXPECT_EQ(linker.CheckPassword(u"nobody", u"888888"), 1);
    EXPECT_EQ(linker.CheckPassword(nullptr, u"888888"), 2);
    EXPECT_EQ(linker.LoginDevice(idB, u"888888"), 0);
    EXPECT_EQ(linker.LoginDevice(idB, u"bad"), 3);
    EXPECT_EQ(linker.LoginDevice(999999, u"888888"), 1);
    // The shell received the injected text as one quoted word (else "Login OK" would have
    // been echoed and taken), on adb's standard input: no argument list held a password.
    const std::string argv = ReadAll(SimRoot() + "/argv.log");
    // The log separates arguments by tabs and ends a run with a newline, so a newline right after
    // "shell" shows that no command followed on the argument list.
    EXPECT_NE(argv.find("-s\tE2E-A\tshell\n"), std::string::npos);
    for (const char* secret : {"888888", "000000", "x;echo", "cat /password", "bad"})
        EXPECT_EQ(argv.find(secret), std::string::npos) << secret;

    EXPECT_FALSE(linker.IsRunNewType(idA));
    EXPECT_TRUE(linker.IsRunNewType(idB));
    // An unknown id counts as the newer type. The last test relies on this to notice that a device
    // has left the table.
    EXPECT_TRUE(linker.IsRunNewType(999999));
    EXPECT_EQ(linker.EnumAllFiles(idA), -1);
    EXPECT_EQ(linker.InitCollectInfo(idA, u"t", u"p"), 0);
    EXPECT_EQ(linker.InitCollectInfo(999999, u"t", u"p"), 1);
}

TEST_F(EndToEnd, IdentityRoundTripWithAwkwardValues)
{
    for (int id : {idA, idB}) {   // the older and the newer service program
        KLZFY_INFO in{};
        // The values mix quotes, spaces, shell operators, command substitution and Chinese text.
        // Each must come back unchanged, so none may be interpreted by a shell on the way there or
        // back.
        Put(in.serialno, u"SN 01 \"quoted\"");
        Put(in.policeno, u"it's; echo x");
        Put(in.username, u"\u5f20\u4e09 $(reboot)");
        Put(in.unitno, u"`id` & | > <");
        Put(in.unitname, u"\u5e02\u516c\u5b89\u5c40\u4ea4\u8b66\u652f\u961f");
        ASSERT_EQ(linker.SetZFYINFO(id, in), 0);
        KLZFY_INFO out{};
        ASSERT_EQ(linker.GetZFYINFO(id, out), 0);
        EXPECT_EQ(std::u16string(out.serialno), std::u16string(in.serialno));
        EXPECT_EQ(std::u16string(out.policeno), std::u16string(in.policeno));
        EXPECT_EQ(std::u16string(out.username), std::u16string(in.username));
        EXPECT_EQ(std::u16string(out.unitno), std::u16string(in.unitno));
        EXPECT_EQ(std::u16string(out.unitname), std::u16string(in.unitname));
    }
    EXPECT_EQ(ReadAll(dirA + "/events.log").find("reboot"), std::string::npos);   // nothing ran
    KLZFY_INFO broken{};
    // A line break is the one kind of value here that is refused rather than carried over.
    Put(broken.username, u"two\nlines");
    EXPECT_NE(linker.SetZFYINFO(idA, broken), 0);
    EXPECT_EQ(linker.GetZFYINFO(999999, broken), 1);
}

TEST_F(EndToEnd, QueriesAndConfiguration)
{
    ASSERT_EQ(linker.CheckPassword(u"E2E-A", u"888888"), 0);
    ASSERT_EQ(linker.CheckPassword(u"E2E-B", u"888888"), 0);

    // On-screen texts: pushed as a file (the caller quotes the path) and read back.
    const std::string osd = SimRoot() + "/osd file.txt";
    WriteAll(osd, "Line \u4e00\nLine 2\n");
    // The path contains a space and is handed over inside double quotes, so the call has to take
    // the quotes off before it can open the file.
    const std::u16string quoted = U("\"" + osd + "\"");
    EXPECT_EQ(linker.SetDevOsdInfo(idA, quoted.c_str()), 0);
    char16_t osd1[64], osd2[64];
    EXPECT_EQ(linker.GetDevOsdInfo(idA, osd1, osd2, 64), 0);
    // Each line of the file becomes one text, and each text is returned with a carriage return and
    // line feed at its end.
    EXPECT_EQ(std::u16string(osd1), u"Line \u4e00\r\n");
    EXPECT_EQ(std::u16string(osd2), u"Line 2\r\n");
    // The desktop program's form: one line "custom1:<text> custom2:<text>".
    WriteAll(osd, "custom1:Unit \u4e00 custom2:Car 7");
    EXPECT_EQ(linker.SetDevOsdInfo(idA, quoted.c_str()), 0);
    EXPECT_EQ(linker.GetDevOsdInfo(idA, osd1, osd2, 64), 0);
    // The labels are removed, and so is the space that separates the first text from "custom2:".
    // The line end is added although the file has none.
    EXPECT_EQ(std::u16string(osd1), u"Unit \u4e00\r\n");
    EXPECT_EQ(std::u16string(osd2), u"Car 7\r\n");
    const std::u16string missing = U(SimRoot() + "/no-such-osd.txt");
    // A local file that does not exist has a code of its own, 13.
    EXPECT_EQ(linker.SetDevOsdInfo(idA, missing.c_str()), 13);
    EXPECT_EQ(linker.GetDevOsdInfo(idA, nullptr, osd2, 64), 2);

    WriteAll(dirB + "/battery", "85\n");
    // Starts with a character in it, so the 0 found in front afterwards shows that the call
    // emptied it.
    char16_t text[16] = u"x";
    int level = 0;
    EXPECT_TRUE(linker.getBatteryLevel(u"E2E-B", nullptr, text, &level));
    EXPECT_EQ(level, 85);
    EXPECT_EQ(text[0], 0);
    EXPECT_FALSE(linker.getBatteryLevel(u"nobody", nullptr, text, &level));

    char16_t version[64];
    EXPECT_EQ(linker.getDeviceVersion(u"E2E-A", version, 64), 0);
    EXPECT_EQ(std::u16string(version), u"VQR9_V1.0.0_20240101\r\n");
    // An unknown serial still returns 0 here, unlike CheckPassword, which answers 1.
    EXPECT_EQ(linker.getDeviceVersion(u"nobody", version, 64), 0);

    char16_t product[32];
    EXPECT_EQ(linker.GetDevProductNo(idA, product, 32), 0);
    // The text is passed on as the recorder printed it, line end included, so a caller that
    // compares it has to allow for that.
    EXPECT_EQ(std::u16string(product), u"E2E-A\r\n");
    // A size of 0 leaves no room even for the terminator and is answered like a null argument.
    EXPECT_EQ(linker.GetDevProductNo(idA, product, 0), 2);

    char16_t police[32] = {};
    EXPECT_TRUE(linker.getDevPoliceName(u"E2E-A", nullptr, police, 32));
    EXPECT_EQ(std::u16string(police), u"1");

    // The recorder's storage folder appears on the device as /storage/emulated/0, so this file is
    // the one asked for below.
    WriteAll(dirA + "/storage/Record/video/a b.kav", std::string(3000, 'v'));
    char16_t size[128];
    EXPECT_EQ(linker.GetDevFileSize(idA, u"/storage/emulated/0/Record/video/a b.kav", size, 128), 0);
    // The size, a tab, the path and the line end come back as one string. The space in the file
    // name does not cut it short.
    EXPECT_EQ(std::u16string(size), u"3\t/storage/emulated/0/Record/video/a b.kav\r\n");

    // USB back to adb only after a password and with a boot status that is not 0.
    linker.ChangeConfig(u"E2E-A", nullptr);
    EXPECT_EQ(ReadAll(SimRoot() + "/argv.log").find("setprop sys.usb.config adb"), std::string::npos);

    linker.closeDevice(u"E2E-A", nullptr);
    EXPECT_NE(ReadAll(dirA + "/events.log").find("poweroff"), std::string::npos);
}

TEST_F(EndToEnd, UpgradeAndInstall)
{
    ASSERT_EQ(linker.CheckPassword(u"E2E-A", u"888888"), 0);
    ASSERT_EQ(linker.CheckPassword(u"E2E-B", u"888888"), 0);
    linker.UpgradeDevice(u"E2E-A", nullptr);   // older recorder, no /cache/update.zip
    EXPECT_NE(ReadAll(dirA + "/fs/cache/recovery/command").find("--update_package=/data/update.zip"), std::string::npos);
    EXPECT_NE(ReadAll(dirA + "/events.log").find("reboot recovery"), std::string::npos);
    // With the package now present in /cache, the same call names that one instead of the fallback
    // in /data.
    WriteAll(dirA + "/fs/cache/update.zip", "PK");
    linker.UpgradeDevice(u"E2E-A", nullptr);
    EXPECT_NE(ReadAll(dirA + "/fs/cache/recovery/command").find("--update_package=/cache/update.zip"), std::string::npos);
    linker.UpgradeDevice(u"E2E-B", nullptr);   // newer recorder: the update broadcast
    EXPECT_NE(ReadAll(dirB + "/events.log").find("broadcast com.tarvotech.ota.Action_Fernix_udpate /cache/update.zip"),
              std::string::npos);
    // The newer type is left to restart by itself after the broadcast; no reboot command is sent
    // to it.
    EXPECT_EQ(ReadAll(dirB + "/events.log").find("reboot"), std::string::npos);

    const std::string good = SimRoot() + "/apps/good app.apk";
    const std::string bad = SimRoot() + "/apps/bad.apk";
    // An apk is a zip archive, and these four bytes are how a zip file begins. The other file
    // lacks them, which is what makes the simulated install fail.
    WriteAll(good, "PK\x03\x04 apk");
    WriteAll(bad, "not a zip");
    char16_t text[256] = {};
    EXPECT_EQ(linker.InstallApk(idA, U(good).c_str(), text, 256), 0);
    EXPECT_TRUE(std::filesystem::exists(dirA + "/apks/good app.apk"));
    EXPECT_EQ(linker.InstallApk(idA, U(bad).c_str(), text, 256), -1);
    // On failure the buffer carries the installer's own reason, so a caller can show more than the
    // -1.
    EXPECT_NE(std::u16string(text).find(u"INSTALL_PARSE_FAILED_NOT_APK"), std::u16string::npos);
    EXPECT_EQ(linker.InstallApk(idA, nullptr, text, 256), 2);
    EXPECT_EQ(linker.InstallApk(999999, U(good).c_str(), text, 256), 1);
}

TEST_F(EndToEnd, StorageModeAndDownload)
{
    const std::string payload = [] {
        std::string s(3u << 20, '\0');
        // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks of a
        // power of two. A block lost, repeated or written in the wrong place would change the
        // content.
        for (size_t i = 0; i < s.size(); ++i) s[i] = char(i * 131 % 251);
        return s;
    }();
    WriteAll(dirA + "/storage/Record/video/clip.kav", payload);
    // The login comes first because setMSDC sends its command with the password that was accepted
    // last.
    ASSERT_EQ(linker.LoginDevice(idA, u"888888"), 0);
    ASSERT_EQ(linker.setMSDC(idA), 0);
    EXPECT_NE(ReadAll(dirA + "/props/sys.usb.state").find("mtp"), std::string::npos);

    const std::string local = SimRoot() + "/download/clip.kav";
    std::filesystem::create_directories(SimRoot() + "/download");
    ASSERT_TRUE(linker.DownloadFile(idA, u"/storage/emulated/0/Record/video/clip.kav", U(local).c_str(), OnProgress, 9));
    ASSERT_GE(g_progress.positions.size(), 2u);
    EXPECT_EQ(g_progress.positions.back(), VQR_DOWNLOAD_POS_END);
    // The end marker is a report of its own. The one before it carries the last byte position,
    // which must be the full 3 MiB.
    EXPECT_EQ(g_progress.positions[g_progress.positions.size() - 2], payload.size());
    EXPECT_TRUE(ReadAll(local) == payload);

    // A stop during the copy: no end report, false, the partial file stays.
    g_progress = Progress{};
    g_progress.linker = &linker;
    g_progress.stopId = idA;
    EXPECT_FALSE(linker.DownloadFile(idA, u"/storage/emulated/0/Record/video/clip.kav", U(local).c_str(), OnProgress, 9));
    ASSERT_EQ(g_progress.positions.size(), 1u);
    EXPECT_LT(g_progress.positions[0], payload.size());
    // The target already held the complete file from the first download. Its size now equals the
    // one reported position, so the copy began again from an empty file and wrote nothing after
    // the stop.
    EXPECT_EQ(std::filesystem::file_size(local), g_progress.positions[0]);

    g_progress = Progress{};
    EXPECT_FALSE(linker.DownloadFile(idA, u"/storage/emulated/0/Record/none.kav", U(local).c_str(), OnProgress, 0));
    EXPECT_FALSE(linker.DownloadFile(idA, u"/storage/emulated/0/Record/video/clip.kav", nullptr, OnProgress, 0));
    EXPECT_FALSE(linker.DownloadFile(idA, u"/storage/emulated/0/Record/video/clip.kav", U(local).c_str(), nullptr, 0));
    EXPECT_FALSE(linker.DownloadFile(999999, u"/x", U(local).c_str(), OnProgress, 0));
    // None of the four calls reported any progress, not even the one whose source is missing. The
    // false return is all the caller gets.
    EXPECT_TRUE(g_progress.positions.empty());
    // Succeeds for a known recorder even though no download is running; only an unknown id gives
    // false.
    EXPECT_TRUE(linker.StopDownLoadFile(idA));
    EXPECT_FALSE(linker.StopDownLoadFile(999999));
    EXPECT_EQ(linker.setMSDC(999999), 1);
}

// Unplugging the recorder cuts a copy in progress: the download fails with an error report,
// and what was written is the user's own.
TEST_F(EndToEnd, UnplugCutsACopyInProgress)
{
    ASSERT_EQ(linker.CheckPassword(u"E2E-A", u"888888"), 0);
    // Puts the recorder into storage mode by writing the property directly, without going through
    // setMSDC.
    WriteAll(dirA + "/props/sys.usb.state", "mtp,adb\n");
    WriteAll(dirA + "/storage/Record/video/long.kav", std::string(4 << 20, 'u'));
    const auto out = std::filesystem::path(SimRoot()) / "unplug" / "long.kav";
    std::filesystem::create_directories(out.parent_path());
    // Static because a lambda handed over as a plain function pointer cannot capture local
    // variables.
    static std::string stateFile;
    static std::vector<uint64_t> positions;
    stateFile = dirA + "/state";
    positions.clear();
    EXPECT_FALSE(linker.DownloadFile(idA, u"/storage/emulated/0/Record/video/long.kav", U(out.string()).c_str(),
                                     [](const char16_t*, uint64_t pos, unsigned int) {
                                         // The first report arrives while the copy is under way,
                                         // so marking the recorder absent there pulls it out
                                         // between two blocks.
                                         if (positions.empty()) WriteAll(stateFile, "absent\n");
                                         positions.push_back(pos);
                                     },
                                     0));
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_LT(positions[0], 4u << 20);
    // The second report is the error value, and there is no end marker after it.
    EXPECT_EQ(positions[1], VQR_DOWNLOAD_POS_ERROR);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // Readable and writable by the owner alone, although the copy was cut short.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EndToEnd, RemovalAndOfferAgain)
{
    const unsigned portA = PortOf("E2E-A"), portB = PortOf("E2E-B");
    WriteAll(dirA + "/state", "absent\n");
    ASSERT_TRUE(WaitFor([this] {
        for (const auto& r : Reports())
            if (r.id == idA && r.port == 0 && r.status == 0) return true;
        return false;
    }));
    // B's first offer is already in the list with the same id and port. Only reports after this
    // count can show that it was offered again.
    const size_t before = Reports().size();
    linker.UnconnectedDev(idB);
    ASSERT_TRUE(WaitFor([&] {
        const auto r = Reports();
        for (size_t i = before; i < r.size(); ++i)
            if (r[i].id == idB && r[i].port == portB) return true;
        return false;
    }));
    // Plugged in again: the same id and port.
    WriteAll(dirA + "/state", "device\n");
    const size_t mark = Reports().size();
    ASSERT_TRUE(WaitFor([&] {
        const auto r = Reports();
        for (size_t i = mark; i < r.size(); ++i)
            if (r[i].id == idA && r[i].port == portA) return true;
        return false;
    }));
    linker.DeInitLinker();
    EXPECT_NE(ReadAll(SimRoot() + "/argv.log").find("kill-server"), std::string::npos);
    linker.DeInitLinker();   // a second time does nothing
}

namespace {

// Reads every process's argument list over and over until stopped, keeping those that
// hold one of the watched texts.
class CmdlineWatcher {
public:
    explicit CmdlineWatcher(std::vector<std::string> texts) : m_texts(std::move(texts))
    {
        // Started in the constructor's body, when all members have been initialised, because Run
        // uses them at once.
        m_thread = std::thread([this] { Run(); });
    }
    // Destroying a std::thread that is still joinable ends the program, so the thread is stopped
    // even when a test leaves early.
    ~CmdlineWatcher() { Stop(); }
    void Stop()
    {
        m_run = false;
        // Waits for the scan in progress to finish. The joinable check allows a second call, such
        // as the destructor's after an explicit Stop.
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_seen;
    }
    int Scans() const { return m_scans; }

private:
    void Run()
    {
        while (m_run) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
                const std::string name = e.path().filename().string();
                // Entries of /proc whose names are all digits are processes; everything else there
                // is skipped.
                if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::string cmdline = ReadAll(e.path().string() + "/cmdline");
                // The kernel separates the arguments with zero bytes. As spaces they let a watched
                // text such as "E2E-A shell" match across two arguments.
                for (char& c : cmdline)
                    if (c == '\0') c = ' ';
                for (const auto& t : m_texts)
                    if (cmdline.find(t) != std::string::npos) {
                        std::lock_guard<std::mutex> l(m_lock);
                        // A process is recorded again in every scan that meets it, and once for
                        // each text it matches, so the list may hold repeats.
                        m_seen.push_back(cmdline);
                    }
            }
            ++m_scans;
        }
    }
    std::vector<std::string> m_texts;
    std::atomic<bool> m_run{true};
    std::atomic<int> m_scans{0};
    std::mutex m_lock;
    std::vector<std::string> m_seen;
    std::thread m_thread;
};

}  // namespace

TEST_F(EndToEnd, PasswordsNeverReachArgumentListsOrLogs)
{
    // Unusual texts, so that a match in some unrelated process or log line is unlikely.
    const std::string good = "Gd7-pass-word", wrong = "Wr9-pass-word";
    WriteAll(dirA + "/password", good + "\n");
    WriteAll(dirB + "/password", good + "\n");
    // The watcher also looks for the hung check's adb, to show that it sees our children.
    CmdlineWatcher watcher({good, wrong, "E2E-A shell"});
    EXPECT_EQ(linker.CheckPassword(u"E2E-A", U(good).c_str()), 0);
    EXPECT_EQ(linker.CheckPassword(u"E2E-A", U(wrong).c_str()), 3);
    EXPECT_EQ(linker.LoginDevice(idB, U(good).c_str()), 0);
    EXPECT_EQ(linker.LoginDevice(idB, U(wrong).c_str()), 3);
    // A check that times out (adb never answers).
    WriteAll(SimRoot() + "/script.txt", "match=-s E2E-A shell\thang=1\ttimes=1\n");
    // The password is right, but a check without an answer returns 3, the same as a refusal.
    EXPECT_EQ(linker.CheckPassword(u"E2E-A", U(good).c_str()), 3);
    std::filesystem::remove(SimRoot() + "/script.txt");
    watcher.Stop();
    const auto seen = watcher.Seen();
    // Finding no password would prove nothing if the watcher had seen none of the adb runs. The
    // hanging one lives long enough to be caught.
    bool sawHungAdb = false;
    for (const auto& line : seen) {
        EXPECT_EQ(line.find(good), std::string::npos) << line;
        EXPECT_EQ(line.find(wrong), std::string::npos) << line;
        if (line.find("E2E-A shell") != std::string::npos) sawHungAdb = true;
    }
    EXPECT_TRUE(sawHungAdb) << "the watcher saw none of our adb runs in " << watcher.Scans() << " scans";

    // Closed before reading so that the file is complete.
    linker.CloseLog();
    const std::string log = ReadAll(SimRoot() + "/log/VQRlinker.log");
    EXPECT_NE(log.find("CheckPassword start E2E-A"), std::string::npos);
    EXPECT_NE(log.find("checkpassword end E2E-A: accepted"), std::string::npos);
    EXPECT_NE(log.find("checkpassword end E2E-A: refused"), std::string::npos);
    EXPECT_NE(log.find("<input withheld>"), std::string::npos);   // the timed-out run
    for (const auto& secret : {good, wrong}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(ReadAll(SimRoot() + "/argv.log").find(secret), std::string::npos) << secret;
    }
}

// A download's progress report that stops the download takes the device table's lock while
// the download holds its device; DeInitLinker never holds the table while it ends devices,
// and a device a call holds outlives DeInitLinker.
TEST_F(EndToEnd, StopFromProgressAndDeInitDuringADownload)
{
    ASSERT_EQ(linker.CheckPassword(u"E2E-A", u"888888"), 0);
    WriteAll(dirA + "/props/sys.usb.state", "mtp,adb\n");
    WriteAll(dirA + "/storage/Record/video/big.kav", std::string(4 << 20, 'v'));
    const auto out = std::filesystem::path(SimRoot()) / "dl" / "big.kav";
    std::filesystem::create_directories(out.parent_path());
    g_progress.linker = &linker;
    g_progress.stopId = idA;
    EXPECT_FALSE(linker.DownloadFile(idA, u"/storage/emulated/0/Record/video/big.kav", U(out.string()).c_str(),
                                     OnProgress, 0));
    ASSERT_FALSE(g_progress.positions.empty());
    EXPECT_LT(g_progress.positions.size(), 4u);   // stopped after the first report

    // A download running while the library is ended: its progress report waits (looking
    // the device up, under the table's lock) until DeInitLinker has taken the device out of
    // the table; the download's device stays alive until the call returns.
    static std::atomic<int> reports{0};
    // These are static for the same reason as in the unplug test: the progress lambda is passed as
    // a plain function and can capture nothing.
    static std::atomic<bool> sawRemoval{false};
    static CVQR9Linker* self = nullptr;
    static int id = 0;
    reports = 0;
    sawRemoval = false;
    self = &linker;
    id = idA;
    bool result = true;
    std::thread dl([&] {
        result = linker.DownloadFile(
            idA, u"/storage/emulated/0/Record/video/big.kav", U(out.string()).c_str(),
            [](const char16_t*, uint64_t, unsigned int) {
                // Only the first report waits. Later ones return at once, so the download can come
                // to its end.
                if (reports++ != 0) return;
                // IsRunNewType answers true for an unknown id (E2E-A is an older recorder).
                // Until the removal shows (a hang guard of five minutes only).
                const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
                while (!self->IsRunNewType(id) && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Asked once more because the loop also ends at the time limit, and then the
                // device would still be in the table.
                sawRemoval = self->IsRunNewType(id);
            },
            0);
    });
    while (reports.load() == 0) std::this_thread::yield();
    // Called only after the first report has come in, so the shutdown is certain to meet a
    // download in progress.
    linker.DeInitLinker();
    // The thread writes result, so it may be read only after the join.
    dl.join();
    EXPECT_TRUE(sawRemoval);
    EXPECT_FALSE(result);   // DeInitLinker stopped it
    EXPECT_FALSE(linker.StopDownLoadFile(idA));   // gone from the table
}
}  // namespace EndToEndTest_cpp
