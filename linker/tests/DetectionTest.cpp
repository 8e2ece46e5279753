/*
 * Runs the detection pass of a LinkerCore against recorders that exist only in memory, and checks
 * which offers, removals and adb failures reach the status callback. A fixture test changes the
 * simulated state, runs a pass by hand and reads the callback's calls from a global list that each
 * read empties. Time is virtual and moves on 1.5 s after each such pass, so limits measured in
 * seconds or minutes are reached without waiting. The later tests do without the fixture: they
 * build a device object or a core directly, and one starts the real detection thread and steers it
 * from the fake clock's sleep hook.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Fakes.h"
#include "LinkerCore.h"
#include "netlog/NetLog.h"

// This file's own names, apart from the other test sources built with it.
namespace DetectionTest_cpp {
using namespace vqrlinker;
using namespace linker_test;
namespace {

// One callback call as received. In these tests a port other than 0 is an offer, a recorder's id
// with port 0 and status 0 is its removal, and status 3 with id 0, port 0 and an empty serial says
// that adb itself keeps failing.
struct Offer {
    int id;
    unsigned port;
    std::u16string serial;
    int status;
    unsigned user;
};
// The callback is a plain function that gets only an integer of user data, so what it receives is
// kept in globals. The lock covers calls made from a detection thread.
std::mutex g_lock;
std::vector<Offer> g_reports;
// What OnStatus returns to the core: 0 accepts an offer, while the 3 used in the refusal test
// makes the core offer again on the next pass.
int g_answer = 0;

int OnStatus(int id, unsigned short port, const char16_t* serial, int status, unsigned int user)
{
    std::lock_guard<std::mutex> l(g_lock);
    // Building the u16string copies the text, so a report does not depend on the caller's buffer.
    // The serial must not be null, even in a report about no recorder.
    g_reports.push_back({id, port, serial, status, user});
    return g_answer;
}

// The defaults describe an attached, booted recorder of the older type whose forwards succeed, so
// a test names only what differs. Braces with one value, as in {"offline"}, set the state alone.
struct SimRec {
    // Printed as the second column of the device list. "absent" leaves the recorder out of the
    // list, though commands addressed to its serial are still answered.
    std::string state = "device";
    bool forwardOk = true;
    std::string boot = "1";
    std::string model = "VQR9";
};

// Recorders as adb sees them, answered in-process.
class Detection : public testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive the fixture object, so whatever an earlier test left in them is
        // dropped first.
        g_reports.clear();
        g_answer = 0;
        adb = std::make_shared<FakeAdb>();
        adb->SetHandler([this](const std::vector<std::string>& a) { return Answer(a); });
        mtp = std::make_shared<MemMtpBackend>();
        core = std::make_unique<LinkerCore>();
        // Every path gets the same FakeAdb, so its command counts cover all that the core runs in
        // a test.
        core->SetAdbExecutorFactory([this](const std::u16string&) { return adb; });
        core->SetClock(&clock);
        core->SetMtpBackend(mtp);
        core->SetAdbPath(u"/fake/adb");
        // Ports other programs hold are what the test says, not what runs on the machine.
        core->SetLocalPortCheck([this](int port) {
            std::lock_guard<std::mutex> l(m_lock);
            return taken.count(port) == 0;
        });
        // Without the thread, passes happen only when a test runs one. The 42 is the user value
        // expected back in the reports.
        ASSERT_TRUE(core->InitWithoutThread(OnStatus, 42));
    }
    // The core holds functions that capture this fixture and a pointer to its clock, so it goes
    // first, while all of them still exist.
    void TearDown() override { core.reset(); }

    // Plays adb: matches the argument list, given without the program's name, first as the plain
    // device list and then as a command for one serial. A command it has no rule for, such as
    // setprop, succeeds with empty output.
    AdbResult Answer(const std::vector<std::string>& a)
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (a.size() == 1 && a[0] == "devices") {
            if (devicesFail) return FakeAdb::Ok("* daemon not running; starting now\n* failed to start daemon\n", 1);
            std::string out = "List of devices attached\r\n";
            // recs is an ordered map, so the list comes out sorted by serial whatever the order of
            // the Set calls.
            for (const auto& [s, r] : recs)
                if (r.state != "absent") out += s + "\t" + r.state + "\r\n";
            return FakeAdb::Ok(out + "\r\n");
        }
        if (a.size() >= 3 && a[0] == "-s") {
            auto it = recs.find(a[1]);
            if (it == recs.end()) return FakeAdb::Ok("error: device '" + a[1] + "' not found\n", 1);
            const SimRec& r = it->second;
            // Only forwardOk decides here; the ports in the command and the taken set are not
            // looked at. A test that wants a forward to fail on a taken port must set both.
            if (a[2] == "forward") return r.forwardOk ? FakeAdb::Ok("") : FakeAdb::Ok("error: cannot bind listener\n", 1);
            if (a[2] == "shell" && a.size() >= 4) {
                if (a[3] == "getprop sys.boot_completed") return FakeAdb::Ok(r.boot + "\r\n");
                if (a[3] == "getprop ro.product.model") return FakeAdb::Ok(r.model + "\r\n");
                // The comparison includes the single quotes, so a password sent unquoted would be
                // answered with "Login Failed".
                if (a[3].rfind("password ", 0) == 0) return FakeAdb::Ok(a[3] == "password '888888'" ? "Login OK\r\n" : "Login Failed\r\n");
            }
        }
        return FakeAdb::Ok("");
    }

    void Set(const std::string& serial, SimRec r)
    {
        std::lock_guard<std::mutex> l(m_lock);
        recs[serial] = r;
    }
    void Hold(int port, bool held = true)
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (held)
            taken.insert(port);
        else
            taken.erase(port);
    }
    void Remove(const std::string& serial)
    {
        std::lock_guard<std::mutex> l(m_lock);
        recs.erase(serial);
    }
    // Copies and clears under one lock, so a report arriving in between is neither lost nor
    // returned twice.
    std::vector<Offer> Take()
    {
        std::lock_guard<std::mutex> l(g_lock);
        auto out = g_reports;
        g_reports.clear();
        return out;
    }
    // One pass, then 1.5 s of virtual time.
    std::vector<Offer> Pass()
    {
        // The clock moves only after the pass. Without other advances, pass n counted from 0
        // therefore sees n * 1.5 s: the seventh runs at 9 s and the eighth at 10.5 s.
        core->RunPass();
        clock.Advance(1500);
        return Take();
    }

    std::mutex m_lock;
    std::map<std::string, SimRec> recs;
    std::set<int> taken;   // local ports bound by other programs
    bool devicesFail = false;
    std::shared_ptr<FakeAdb> adb;
    std::shared_ptr<MemMtpBackend> mtp;
    FakeClock clock;
    std::unique_ptr<LinkerCore> core;
};

// Checks the whole shape of the adb failure report, so a recorder's own offer that happened to
// carry status 3 would not be counted.
int CountStatus3(const std::vector<Offer>& v)
{
    int n = 0;
    for (const auto& o : v) n += (o.status == 3 && o.id == 0 && o.port == 0 && o.serial.empty()) ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(Detection, AdbFailingForNineSecondsIsNotReported)
{
    devicesFail = true;
    // The last of these seven passes is at 9 s, the latest one still inside the 10 s wait.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(CountStatus3(Pass()), 0) << i;   // 0 .. 9 s
    devicesFail = false;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CountStatus3(Pass()), 0);
}

TEST_F(Detection, AdbFailingForTwelveSecondsIsReportedOnEveryLaterFailingPass)
{
    devicesFail = true;
    std::vector<int> reported;
    for (int i = 0; i <= 8; ++i) reported.push_back(CountStatus3(Pass()));   // passes at 0, 1.5, ..., 12 s
    // Index 7 is the pass at 10.5 s, the first beyond 10 s. Index 8 reports again because a report
    // does not restart the wait.
    EXPECT_EQ(reported, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1, 1}));        // from 10.5 s on
    const auto last = g_reports;
    (void)last;
}

// A good pass in between does not forget when the failures began. The start is dropped by a good
// pass only once it is half an hour old, so a failure 20 minutes later counts as long overdue.
TEST_F(Detection, FailureStartIsKeptForHalfAnHour)
{
    devicesFail = true;
    EXPECT_EQ(CountStatus3(Pass()), 0);          // first failure at t0
    devicesFail = false;
    EXPECT_EQ(CountStatus3(Pass()), 0);
    clock.Advance(20 * 60 * 1000);
    devicesFail = true;
    EXPECT_EQ(CountStatus3(Pass()), 1);          // 20 min later: reported at once
    devicesFail = false;
    // Puts the next pass at 30 min 4.5 s after the first failure: 20 and 10 minutes plus three
    // passes of 1.5 s.
    clock.Advance(10 * 60 * 1000);
    EXPECT_EQ(CountStatus3(Pass()), 0);          // 30 min: forgotten on this pass
    // 0 stands for no failure being remembered.
    EXPECT_EQ(core->AdbFailureStart(), 0u);
    devicesFail = true;
    EXPECT_EQ(CountStatus3(Pass()), 0);          // the 10 s wait applies again
    EXPECT_NE(core->AdbFailureStart(), 0u);
}

TEST_F(Detection, PortsFollowSerialOrderAndStayWithTheirRecorder)
{
    Set("B2", {});
    Set("A1", {});
    auto r = Pass();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].serial, u"A1");
    EXPECT_EQ(r[0].port, 37777u);
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(r[0].user, 42u);
    EXPECT_EQ(r[1].serial, u"B2");
    EXPECT_EQ(r[1].port, 37778u);
    EXPECT_NE(r[0].id, r[1].id);
    EXPECT_NE(r[0].id, 0);
    const int idA = r[0].id;
    EXPECT_TRUE(Pass().empty());                 // connected: nothing more

    Remove("A1");
    // The entry stays in the table with its id and port, which is why C3 below gets 37779 and why
    // A1 finds both again on its return.
    r = Pass();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, idA);
    EXPECT_EQ(r[0].port, 0u);
    EXPECT_EQ(r[0].status, 0);
    EXPECT_TRUE(Pass().empty());                 // reported once

    Set("C3", {});
    r = Pass();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].port, 37779u);                // A1 keeps 37777

    Set("A1", {});
    r = Pass();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, idA);
    EXPECT_EQ(r[0].port, 37777u);
    // A1 came back to its old entry; a fourth would mean that it had been added anew.
    EXPECT_EQ(core->Devices().size(), 3u);
}

// Serials that could name a folder (".", "..") or read as an option never enter the table.
TEST_F(Detection, SerialsStartWithALetterOrDigit)
{
    for (const char* bad : {".", "..", ".x", "-s", "_a", "/x"}) Set(bad, {});
    Set("9ok", {});
    const auto r = Pass();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].serial, u"9ok");
    EXPECT_EQ(core->Devices().size(), 1u);
    // The single forward belongs to 9ok, so the rejected serials did not get as far as a command
    // either.
    EXPECT_EQ(adb->Count("forward"), 1);
}

TEST_F(Detection, OfflineRecordersAreNeitherForwardedNorOffered)
{
    Set("OFF", {"offline"});
    EXPECT_TRUE(Pass().empty());
    EXPECT_TRUE(Pass().empty());
    EXPECT_EQ(core->Devices().size(), 1u);
    EXPECT_EQ(adb->Count("forward"), 0);
    EXPECT_EQ(adb->Count("setprop sys.usb.config adb"), 0);   // no password yet

    // With an accepted password the recorder is switched back to adb.
    auto dev = core->BySerial(u"OFF");
    ASSERT_NE(dev, nullptr);
    // The simulated login does not look at the state, so a password can be accepted while the
    // recorder is offline.
    ASSERT_TRUE(dev->Login(u"888888"));
    Pass();
    EXPECT_EQ(adb->Count("setprop sys.usb.config adb"), 1);
    // Sending the switch does not make the recorder usable. It stays at -1 until a pass sees it
    // listed as "device".
    EXPECT_EQ(dev->state, -1);

    Set("OFF", {"device"});
    auto r = Pass();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].serial, u"OFF");
}

TEST_F(Detection, FailedForwardIsRetriedWithTheSamePort)
{
    SimRec bad;
    bad.forwardOk = false;
    Set("F1", bad);
    EXPECT_TRUE(Pass().empty());
    // At state 0 the recorder is attached but not yet offered, so the next pass tries the forward
    // again.
    EXPECT_EQ(core->BySerial(u"F1")->state, 0);
    EXPECT_TRUE(Pass().empty());
    EXPECT_EQ(adb->Count("-s F1 forward tcp:37777 tcp:37777"), 2);
    Set("F1", {});
    auto r = Pass();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].port, 37777u);
}

// Ports bound by other programs (another copy of the program, any service) are passed over:
// a forward to them could never succeed.
TEST_F(Detection, PortsHeldByOtherProgramsArePassedOver)
{
    Hold(37777);
    Hold(37779);
    Set("A1", {});
    Set("B2", {});
    // A1 skips the held 37777 and gets 37778. B2 finds that one given and 37779 held, and gets
    // 37780.
    auto r = Pass();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].port, 37778u);
    EXPECT_EQ(r[1].port, 37780u);
    // A port freed later is taken by the next new recorder.
    Hold(37777, false);
    // The search begins again at the lowest port, not after the highest one given so far, so C3
    // finds 37777.
    Set("C3", {});
    r = Pass();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].port, 37777u);
}

// A recorder whose port another program took while it was away moves to a free port once
// its forward fails; while its port is free it keeps it.
TEST_F(Detection, FailedForwardOnAPortTakenMeanwhileMovesToAFreeOne)
{
    Set("M1", {});
    auto r = Pass();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].port, 37777u);
    const int id = r[0].id;
    Remove("M1");
    ASSERT_EQ(Pass().size(), 1u);   // the removal

    Hold(37777);
    SimRec bad;
    bad.forwardOk = false;
    Set("M1", bad);
    EXPECT_TRUE(Pass().empty());
    // One is the forward that worked at the start, the other has just failed. The move to 37778
    // happens in that same pass, but the new port is first tried in the next one.
    EXPECT_EQ(adb->Count("-s M1 forward tcp:37777 tcp:37777"), 2);
    EXPECT_EQ(core->BySerial(u"M1")->localPort, 37778);
    Set("M1", {});
    r = Pass();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, id);
    EXPECT_EQ(r[0].port, 37778u);
    // The first port is the local one; the recorder's side stays 37777 whatever local port is
    // chosen.
    EXPECT_EQ(adb->Count("-s M1 forward tcp:37778 tcp:37777"), 1);
}

// With the real check: the first port a recorder would get, once this test listens on it,
// is not given. (Which port is first depends on the machine: 37777 may be in use already,
// for instance as the local end of some connection.)
TEST_F(Detection, PortListenedOnIsNotGiven)
{
    core->SetLocalPortCheck(LocalPortBindable);
    // Searches upwards from the first port the core may give, so that the port occupied below is
    // one the recorder would otherwise have got.
    int first = kFirstLocalPort;
    while (first <= 65535 && !LocalPortBindable(first)) ++first;
    ASSERT_LE(first, 65535);
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    const int one = 1;
    ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(first));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << first;
    ASSERT_EQ(::listen(held, 1), 0);
    EXPECT_FALSE(LocalPortBindable(first));
    Set("H1", {});
    // The result is kept and the socket closed before the size check, which leaves the test at
    // once if it fails.
    const auto r = Pass();
    ::close(held);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(r[0].port, unsigned(kFirstLocalPort));
    EXPECT_NE(r[0].port, unsigned(first));
    // The pattern starts at "forward" because the recorder's side may carry the same number, and
    // must not be counted.
    EXPECT_EQ(adb->Count("forward tcp:" + std::to_string(first) + " "), 0);
}

TEST_F(Detection, RefusedOfferIsMadeAgainWithTheSameIdAndPort)
{
    SimRec booting;
    booting.boot = "0";
    Set("R1", booting);
    g_answer = 3;
    auto first = Pass();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status, 1);               // not booted yet
    Set("R1", {});
    g_answer = 0;
    // The boot state is read afresh for the repeated offer, so its status goes from 1 to 0.
    auto second = Pass();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_EQ(second[0].port, first[0].port);
    EXPECT_EQ(second[0].status, 0);
    EXPECT_TRUE(Pass().empty());
}

TEST_F(Detection, StorageModeSwitchGraceAndMtpPresence)
{
    Set("M1", {});
    ASSERT_EQ(Pass().size(), 1u);
    auto dev = core->BySerial(u"M1");
    // Sets by hand the two marks that a switch to storage mode leaves on the device, without
    // running the switch.
    dev->switching = 1;
    dev->setMsdcTime = clock.NowMs();
    Remove("M1");                                // left adb for storage mode
    clock.Advance(5000);
    EXPECT_TRUE(Pass().empty());                 // within the grace
    EXPECT_EQ(mtp->opens, 0);
    // The next pass runs 11.5 s after the switch: 5 s, the 1.5 s that followed the last pass, and
    // these 5 s.
    clock.Advance(5000);
    mtp->Set("M1", [] {
        auto d = std::make_unique<MemMtpDevice>();
        d->storages = {Folder("Internal storage")};
        return d;
    });
    EXPECT_TRUE(Pass().empty());                 // past the grace, but attached over MTP
    EXPECT_GE(mtp->opens, 1);
    mtp->Set("M1", nullptr);
    auto r = Pass();
    ASSERT_EQ(r.size(), 1u);                     // gone from MTP too
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(r[0].port, 0u);
}

TEST_F(Detection, UnconnectedDeviceIsOfferedAgain)
{
    Set("U1", {});
    auto r = Pass();
    ASSERT_EQ(r.size(), 1u);
    core->ById(r[0].id)->state = 0;              // what UnconnectedDev does
    auto again = Pass();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, r[0].id);
    EXPECT_EQ(again[0].port, r[0].port);
}

TEST_F(Detection, ModelDecidesTheRecorderType)
{
    SimRec newer;
    newer.model = "vqr5-lite";
    Set("N1", newer);
    Set("O1", {});
    Pass();
    EXPECT_TRUE(core->BySerial(u"N1")->IsNewType());
    EXPECT_TRUE(core->BySerial(u"N1")->newType);
    EXPECT_FALSE(core->BySerial(u"O1")->IsNewType());
    EXPECT_EQ(core->BySerial(u"N1")->Model(), u"vqr5-lite");
    const int modelReads = adb->Count("getprop ro.product.model");
    // Makes the recorder due for another offer, so the next pass would have reason to read the
    // model again.
    core->BySerial(u"N1")->state = 0;
    Pass();
    EXPECT_EQ(adb->Count("getprop ro.product.model"), modelReads);   // read once per recorder
}

TEST(DeviceObject, NewTypeRule)
{
    struct Case {
        std::u16string model;
        // The cases show that a match ignores letter case and may stand inside a longer name
        // (XVQR5000), while a space before the digit (VQR 7) prevents it.
        bool newType;
    } cases[] = {{u"VQR7", true}, {u"vqr7-pro", true}, {u"XVQR5000", true}, {u"VQR9", false}, {u"", false}, {u"VQR 7", false}};
    for (const auto& c : cases) EXPECT_EQ(VQRDeviceFactory::IsNewTypeModel(c.model), c.newType);
}

TEST(DeviceObject, SwitchToStorageWaitsForMtp)
{
    auto adb = std::make_shared<FakeAdb>();
    auto mtp = std::make_shared<MemMtpBackend>();
    FakeClock clock;
    bool cmdFails = false;
    adb->SetHandler([&](const std::vector<std::string>& a) {
        if (a.size() >= 4 && a[3].rfind("password", 0) == 0) return FakeAdb::Ok("Login OK\n");
        if (a.size() >= 4 && a[3] == "getprop sys.usb.state") return FakeAdb::Ok(cmdFails ? "adb\n" : "mtp\n");
        return FakeAdb::Ok("");
    });
    VQRDeviceFactory dev(adb, mtp, &clock);
    dev.SetSerial(u"S1");
    ASSERT_TRUE(dev.Login(u"888888"));
    // Shows up over MTP after 3 s.
    const uint64_t appearAt = clock.NowMs() + 3000;
    // The device waits by sleeping on the fake clock, so this hook runs inside SwitchToStorage and
    // can make the recorder appear while the call is still in progress.
    clock.m_onSleep = [&] {
        if (clock.NowMs() >= appearAt)
            mtp->Set("S1", [] {
                auto d = std::make_unique<MemMtpDevice>();
                d->storages = {Folder("Internal storage")};
                return d;
            });
    };
    uint64_t start = clock.NowMs();
    EXPECT_EQ(dev.SwitchToStorage(), 0);
    EXPECT_GE(clock.NowMs() - start, 3000u);
    // The 300 ms leave room for the step between two looks at MTP.
    EXPECT_LT(clock.NowMs() - start, 3300u);
    EXPECT_EQ(dev.switching, 1u);                // stays set after a good switch
    EXPECT_NE(dev.setMsdcTime, 0u);

    // Never shows up: 6 after a little over 10 s.
    clock.m_onSleep = nullptr;
    mtp->Set("S1", nullptr);
    start = clock.NowMs();
    EXPECT_EQ(dev.SwitchToStorage(), 6);
    EXPECT_GT(clock.NowMs() - start, 10000u);

    // The command fails but the recorder is there: that code, and the switch marks cleared.
    cmdFails = true;
    mtp->Set("S1", [] {
        auto d = std::make_unique<MemMtpDevice>();
        d->storages = {Folder("Internal storage")};
        return d;
    });
    EXPECT_EQ(dev.SwitchToStorage(), 7);
    // A mark left behind would make detection hold back the removal report for a switch that did
    // not take place.
    EXPECT_EQ(dev.switching, 0u);
    EXPECT_EQ(dev.setMsdcTime, 0u);
}

TEST(DeviceObject, LoginKeepsTheLastAcceptedPassword)
{
    auto adb = std::make_shared<FakeAdb>();
    adb->SetHandler([](const std::vector<std::string>& a) {
        return FakeAdb::Ok(a.size() >= 4 && a[3] == "password 'good'" ? "Login OK\r\n" : "Login Failed\r\n");
    });
    // Logging in works without an MTP backend or a clock, so both may be null here.
    VQRDeviceFactory dev(adb, nullptr, nullptr);
    dev.SetSerial(u"S");
    EXPECT_FALSE(dev.Login(u"bad"));
    EXPECT_EQ(dev.Password(), u"");
    EXPECT_TRUE(dev.Login(u"good"));
    EXPECT_FALSE(dev.Login(u"worse"));
    EXPECT_EQ(dev.Password(), u"good");
    EXPECT_EQ(dev.switching, 0u);
}

TEST(DeviceObject, ProductNumberThatDoesNotFit)
{
    auto adb = std::make_shared<FakeAdb>();
    adb->SetHandler([](const std::vector<std::string>&) { return FakeAdb::Ok("ABCDE"); });
    VQRDeviceFactory dev(adb, nullptr, nullptr);
    dev.SetSerial(u"S");
    // Five characters need six places with the terminator. The buffer starts filled so that a 0 in
    // front proves it was written: text that does not fit gives an empty string, not a cut one,
    // and still returns 0.
    char16_t buf[5] = u"zzzz";
    EXPECT_EQ(dev.GetProductNo(buf, 5), 0);
    EXPECT_EQ(buf[0], 0);
    char16_t fits[6];
    EXPECT_EQ(dev.GetProductNo(fits, 6), 0);
    EXPECT_EQ(std::u16string(fits), u"ABCDE");
}

TEST(DetectionThread, StopsWithinTenMillisecondsOfThePause)
{
    auto adb = std::make_shared<FakeAdb>();
    adb->SetHandler([](const std::vector<std::string>&) { return FakeAdb::Ok("List of devices attached\n\n"); });
    const std::string logPath = (std::filesystem::temp_directory_path() / ("det_" + std::to_string(::getpid()) + ".log")).string();
    LogOneConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // Copies at most one byte less than the field holds; the memset before it guarantees the
    // terminator.
    std::strncpy(cfg.path, logPath.c_str(), sizeof cfg.path - 1);
    ASSERT_EQ(NetLogOpen(&cfg), 0);

    FakeClock clock;
    LinkerCore core;
    core.SetAdbExecutorFactory([adb](const std::u16string&) { return adb; });
    core.SetClock(&clock);
    std::atomic<uint64_t> stoppedAt{0};
    std::atomic<uint64_t> lastSleep{0};
    // Runs on whichever thread sleeps on the clock: the detection thread during its pauses, then
    // the one that shuts the core down. That is why the two times are atomic.
    clock.m_onSleep = [&] {
        lastSleep = clock.NowMs();
        // In the second pause, 500 ms in, the flag is cleared.
        if (stoppedAt == 0 && clock.m_slept > 2000) {
            // Recording the time also keeps this branch from running a second time, as 0 means not
            // yet stopped.
            stoppedAt = clock.NowMs();
            core.StopRunning();
        }
        std::this_thread::yield();
    };
    ASSERT_TRUE(core.InitLinker(OnStatus, 0));
    while (stoppedAt == 0) std::this_thread::yield();
    core.DeInitLinker();
    EXPECT_LE(lastSleep - stoppedAt, 111u);      // the current 10 ms step, the final 1 ms, shutdown's 100 ms
    NetLogClose();
    std::ifstream in(logPath);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("DetectThread") == std::string::npos && !line.empty()) last = line;
    std::ifstream again(logPath);
    std::stringstream all;
    all << again.rdbuf();
    // The thread logs this text when it finds its flag cleared, so the check needs it letter for
    // letter.
    EXPECT_NE(all.str().find("m_bDetectThreadRun is NULL !return"), std::string::npos);
    EXPECT_EQ(adb->Count("kill-server"), 1);
    std::filesystem::remove(logPath);
}

TEST(DetectionThread, PauseBetweenPassesIsOneAndAHalfSeconds)
{
    FakeClock clock;
    LinkerCore core;
    core.SetClock(&clock);
    ASSERT_TRUE(core.InitWithoutThread(OnStatus, 0));
    const uint64_t start = clock.NowMs();
    core.Pause();
    // Pause sleeps on the fake clock, so the whole 1500 ms pass without any real waiting.
    EXPECT_EQ(clock.NowMs() - start, 1500u);
    core.StopRunning();
    core.Pause();
    EXPECT_EQ(clock.NowMs() - start, 1500u);   // a cleared flag ends the pause at once
    core.SetAdbExecutorFactory(nullptr);
    core.DeInitLinker();
}

TEST(DetectionThread, NullCallbackIsRefused)
{
    LinkerCore core;
    EXPECT_FALSE(core.InitLinker(nullptr, 0));
    core.DeInitLinker();   // nothing to do
}
}  // namespace DetectionTest_cpp
