// The message layer on its own, and the recorder service's reading of names and hostile
// requests.
#include "TestSupport.h"

#include "Net.h"
#include "RecorderFolder.h"
#include "Wire.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

// This file's own names, apart from the other test sources built with it.
namespace WireTest_cpp {
using namespace klnettest;
using namespace klnet;
using wire::MsgType;
namespace {

// Joins two encoded messages into one stream and hands it over in two pieces, once for each
// possible cut, including an empty first piece and an empty second one. Whatever the cut, the
// reader has to give back the same two frames in the same order.
TEST(Wire, FramesSurviveBeingSplitAtEveryByte)
{
    wire::FindNextReply m;
    wire::FileEntry e;
    e.start = makeTime(2024, 5, 6, 7, 8, 9);
    e.end = makeTime(2024, 5, 6, 7, 9, 0);
    // Needs more than 32 bits (0x123456789), so a size cut down to 32 bits on the way would fail
    // the comparison below.
    e.size = 0x1'2345'6789ull;
    e.kind = KLNET_KIND_AUDIO;
    e.fileId = 424242;
    e.path = "/Record/au/x.aac";
    e.items = {{"User", "[{\"UserInfo\":{\"Name\":\"A\"}}]"}, {"Empty", ""}};
    // The checks look at the second copy, which decodes correctly only if decoding the first used
    // up exactly its own bytes.
    m.entries = {e, e};
    auto a = wire::encode(m, 9);
    auto b = wire::encode(wire::PlayEnd{77}, 10);
    std::vector<uint8_t> stream(a);
    stream.insert(stream.end(), b.begin(), b.end());

    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        wire::FrameReader r;
        wire::FrameReader::Frame f;
        r.append(stream.data(), cut);
        std::vector<wire::FrameReader::Frame> got;
        while (r.next(f)) got.push_back(f);
        // Frames completed by the first piece have already been taken out, so the rest must join
        // up with the partial frame still held in the reader.
        r.append(stream.data() + cut, stream.size() - cut);
        while (r.next(f)) got.push_back(f);
        ASSERT_FALSE(r.failed());
        ASSERT_EQ(got.size(), 2u) << cut;
        EXPECT_EQ(got[0].header.tag, 9u);
        auto back = wire::decodeFindNextReply(got[0].body);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->entries.size(), 2u);
        EXPECT_EQ(back->entries[1].size, e.size);
        EXPECT_EQ(back->entries[1].path, e.path);
        EXPECT_EQ(back->entries[1].items, e.items);
        EXPECT_EQ(back->entries[1].start.nSecond, 9);
        auto end = wire::decodePlayEnd(got[1].body);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->generation, 77u);
    }
}

// Compares raw bytes instead of decoding them again, since an encoder and decoder that shared the
// same wrong byte order would still agree with each other.
TEST(Wire, HeaderIsLittleEndianWithMagicAndVersion)
{
    auto f = wire::encode(wire::PlaySeek{0x01020304, 5}, 0xA0B0C0D0);
    // Magic, 16-bit version 1, 16-bit message type 35, 32-bit tag, 32-bit body length. The tag
    // 0xA0B0C0D0 goes out as D0 C0 B0 A0, and the length 8 counts the body only: 16 + 8 gives the
    // 24 bytes expected below.
    const uint8_t expected[16] = {'K', 'L', 'N', 'S', 1, 0, 35, 0, 0xD0, 0xC0, 0xB0, 0xA0, 8, 0, 0, 0};
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(std::memcmp(f.data(), expected, 16), 0);
    // The body starts at offset 16, so 0x01020304 puts its lowest byte, 04, there and its highest,
    // 01, at offset 19.
    EXPECT_EQ(f[16], 0x04);
    EXPECT_EQ(f[19], 0x01);
}

TEST(Wire, ReaderNeverReadsPastItsBytes)
{
    const uint8_t bytes[] = {5, 0, 0, 0, 'a', 'b'}; // a string that claims 5 bytes, holds 2
    wire::Reader r(bytes, sizeof bytes);
    EXPECT_EQ(r.str(100), "");
    EXPECT_FALSE(r.ok());
    // A failed read sticks: four bytes at the start of the buffer would make a valid number, but
    // the reader does not go back to them.
    EXPECT_EQ(r.u32(), 0u); // every later read yields zero
    wire::Reader limit(bytes, sizeof bytes);
    EXPECT_EQ(limit.str(4), ""); // longer than its limit
    EXPECT_FALSE(limit.ok());
    // Given just the four length bytes, one u32 uses up the input and done() holds. The extra u8
    // then fails and makes done() false, so done() means that the input was used up and no read
    // went wrong.
    wire::Reader exact(bytes, 4);
    EXPECT_EQ(exact.u32(), 5u);
    EXPECT_TRUE(exact.done());
    EXPECT_EQ(exact.u8(), 0);
    EXPECT_FALSE(exact.done());
}

// The field size includes the terminating zero, so a field of 4 holds at most 3 bytes of text. A
// character that does not fit whole is left out, and text ends at an embedded zero.
TEST(Wire, Utf8FieldsAreCutAtCharacterBoundaries)
{
    struct Case {
        std::string in;
        size_t field;
        std::string out;
    };
    const Case cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"ab\xc3\xa9", 4, "ab"},               // 2-byte character would lose its tail
        {"a\xe5\xbd\x95z", 5, "a\xe5\xbd\x95"}, // 3-byte character fits exactly
        {"a\xe5\xbd\x95z", 4, "a"},
        {"\xf0\x9f\x98\x80", 4, ""}, // 4-byte character in a 4-byte field
        {std::string("x\0y", 3), 8, "x"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        // One byte more than the function is told about; the '#' in it shows whether a write ran
        // over the end.
        std::vector<char> field(c.field + 1, '#');
        wire::copyUtf8Field(field.data(), c.field, c.in);
        EXPECT_EQ(std::string(field.data()), c.out);
        // The rest of the field must be zeroed too, not just terminated. For "x\0y" this also
        // shows that the y was not copied.
        for (size_t i = c.out.size(); i < c.field; ++i) EXPECT_EQ(field[i], '\0');
        EXPECT_EQ(field[c.field], '#'); // nothing written past the field
    }
}

TEST(Wire, ValidTimesAndLoginProof)
{
    // A century year is a leap year only when 400 divides it: 2000 has a 29 February, 1900 and
    // 2100 have none.
    EXPECT_TRUE(wire::validTime(makeTime(2000, 2, 29, 0, 0, 0)));
    EXPECT_FALSE(wire::validTime(makeTime(1900, 2, 29, 0, 0, 0)));
    EXPECT_FALSE(wire::validTime(makeTime(2100, 2, 29, 0, 0, 0)));
    EXPECT_TRUE(wire::validTime(makeTime(2024, 12, 31, 23, 59, 59)));
    // The proof is SHA-256 over the challenge then the password (FIPS 180-4 "abc" vector).
    std::array<uint8_t, wire::kNonceSize> nonce{};
    // Copies the 16 letters without the literal's terminating zero, so challenge plus password is
    // exactly the 17 letters hashed below.
    std::memcpy(nonce.data(), "abcdefghijklmnop", 16);
    auto proof = wire::loginProof(nonce, "q");
    std::string hex;
    char buf[3];
    for (uint8_t b : proof) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    EXPECT_EQ(hex, sha256Hex("abcdefghijklmnopq"));
    // Checks the test's own hash helper against a known result, because the comparison above
    // relies on it.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A time is a run of exactly 14 digits that forms a valid date. The first one found is the start
// and a later one the end; with no usable end, the end equals the start. Shorter runs such as 0007
// are passed over.
TEST(RecorderNames, StartAndEndTimesComeFromTheFileName)
{
    struct Case {
        const char* name;
        bool ok;
        KLNET_DEVICE_TIME start, end;
    };
    const Case cases[] = {
        {"20240301101500_20240301101645_0007.264", true, makeTime(2024, 3, 1, 10, 15, 0),
         makeTime(2024, 3, 1, 10, 16, 45)},
        {"VID20240301101500.mp4", true, makeTime(2024, 3, 1, 10, 15, 0), makeTime(2024, 3, 1, 10, 15, 0)},
        {"20241301101500_20240301101645.264", true, makeTime(2024, 3, 1, 10, 16, 45),
         makeTime(2024, 3, 1, 10, 16, 45)}, // month 13 is no time; the next run is
        {"20240301101500_20240301091500.264", true, makeTime(2024, 3, 1, 10, 15, 0),
         makeTime(2024, 3, 1, 10, 15, 0)}, // an end before the start is ignored
        {"202403011015001_x.264", false, {}, {}}, // 15 digits
        {"2024030110150.264", false, {}, {}},    // 13 digits
        {"notes.txt", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KLNET_DEVICE_TIME s{}, e{};
        EXPECT_EQ(recordersvc::RecorderFolder::timesFromName(c.name, s, e), c.ok);
        // For a name that is refused only the return value counts; the times are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(recordersvc::compareTime(s, c.start), 0);
        EXPECT_EQ(recordersvc::compareTime(e, c.end), 0);
    }
}

TEST(RecorderLogin, WrongTriesAndLockFollowTheInjectedClock)
{
    TempDir tmp;
    Recorder rec(tmp.path(), "SN-CLOCK", "pw");
    time_t now = 1700000000;
    recordersvc::ServiceOptions opt;
    opt.loginTries = 2;
    opt.lockSeconds = 300;
    // Captures now by reference, so changing the variable moves the folder's clock and the test
    // never has to sleep.
    opt.now = [&] { return now; };
    recordersvc::RecorderFolder folder(rec.dir, opt);
    std::array<uint8_t, wire::kNonceSize> nonce{};
    auto good = wire::loginProof(nonce, "pw");
    auto bad = wire::loginProof(nonce, "nope");
    EXPECT_EQ(folder.login("admin", nonce, bad).triesLeft, 1);
    // The second wrong try uses up loginTries and starts the lock, but is itself still answered as
    // a wrong password. Only the next login is told of the lock, even with the right proof.
    EXPECT_EQ(folder.login("admin", nonce, bad).outcome, recordersvc::LoginOutcome::WrongPassword);
    EXPECT_EQ(folder.login("admin", nonce, good).outcome, recordersvc::LoginOutcome::Locked);
    now += 299;
    EXPECT_EQ(folder.login("admin", nonce, good).outcome, recordersvc::LoginOutcome::Locked);
    // 299 seconds after the lock began it still holds; at exactly 300, the value of lockSeconds,
    // it is over.
    now += 1;
    EXPECT_EQ(folder.login("admin", nonce, good).outcome, recordersvc::LoginOutcome::Accepted);
    // The proof is right but the user name differs in case, and the answer is the same as for a
    // wrong password.
    EXPECT_EQ(folder.login("Admin", nonce, good).outcome, recordersvc::LoginOutcome::WrongPassword);
    // A damaged state file counts as no wrong tries, never as a crash or a lock.
    writeFile(rec.dir / "net" / "login_state", "failures 99999999999999999999\nlock_until x\n\x01\x02");
    EXPECT_EQ(folder.login("admin", nonce, good).outcome, recordersvc::LoginOutcome::Accepted);
}

// Raw bytes at the service: it drops what it cannot read and keeps serving.
int rawConnect(uint16_t port)
{
    // release() hands the descriptor to the caller, who has to close it.
    return net::connectTo("127.0.0.1", port, 2000, 1).release();
}

TEST(ServiceHostileInput, GarbageAndUnauthorisedRequestsLeaveTheServiceServing)
{
    TempDir tmp;
    Recorder rec(tmp.path(), "SN-HOSTILE");
    rec.add("Record/video/20240101000000_20240101000100.264", "abc");
    // Declared after tmp and so destroyed before it: the service process has ended by the time its
    // folder is removed.
    ServiceProcess svc(rec.dir);
    ASSERT_TRUE(svc.running());

    // Uses a new connection for each request, so no case can profit from the state an earlier one
    // left behind.
    auto exchange = [&](const std::vector<uint8_t>& bytes, wire::FrameReader::Frame* reply) {
        int fd = rawConnect(svc.port());
        EXPECT_GE(fd, 0);
        net::sendAll(fd, bytes, net::deadlineIn(2000));
        wire::FrameReader r;
        wire::FrameReader::Frame f;
        net::IoResult res = net::readFrame(fd, r, f, net::deadlineIn(3000));
        ::close(fd);
        if (reply) *reply = f;
        return res;
    };
    // Garbage, an oversized header and a truncated body: the connection is simply closed.
    EXPECT_EQ(exchange(std::vector<uint8_t>(100, 0x41), nullptr), net::IoResult::Closed);
    wire::Writer big;
    // Built by hand because the header must lie: it announces a body of 0x7FFFFFFF bytes and none
    // follows.
    big.raw("KLNS", 4).u16(1).u16(static_cast<uint16_t>(MsgType::Login)).u32(1).u32(0x7FFFFFFF);
    EXPECT_EQ(exchange(big.body(), nullptr), net::IoResult::Closed);
    // A request that needs a login, sent first: not served.
    EXPECT_EQ(exchange(wire::encodeEmpty(MsgType::GetTime, 1), nullptr), net::IoResult::Closed);
    // A playback with a made-up session token is refused.
    wire::PlayOpenRequest open;
    open.token.fill(0x42);
    open.start = makeTime(2024, 1, 1, 0, 0, 0);
    // Names the recording that was added above, so the refusal is down to the token and not to an
    // unknown file.
    open.fileId = recordersvc::RecorderFolder::fileIdOf("Record/video/20240101000000_20240101000100.264");
    wire::FrameReader::Frame reply;
    ASSERT_EQ(exchange(wire::encode(open, 1), &reply), net::IoResult::Ok);
    auto decoded = wire::decodePlayOpenReply(reply.body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->error, KLNET_ERR_INVALID_HANDLE);
    // A login without a challenge first is refused; after a challenge, other requests before
    // the login get the "not logged in" answer.
    int fd = rawConnect(svc.port());
    // Both requests must share one connection, which exchange cannot do because it closes after a
    // single reply.
    wire::FrameReader r;
    wire::FrameReader::Frame f;
    net::sendAll(fd, wire::encodeEmpty(MsgType::LoginChallenge, 1), net::deadlineIn(2000));
    ASSERT_EQ(net::readFrame(fd, r, f, net::deadlineIn(3000)), net::IoResult::Ok);
    net::sendAll(fd, wire::encodeEmpty(MsgType::GetTime, 2), net::deadlineIn(2000));
    ASSERT_EQ(net::readFrame(fd, r, f, net::deadlineIn(3000)), net::IoResult::Ok);
    auto tr = wire::decodeTimeReply(f.body);
    ASSERT_TRUE(tr);
    EXPECT_EQ(tr->error, KLNET_ERR_INVALID_HANDLE);
    ::close(fd);

    // The service still logs in and finds its recording.
    LibraryScope scope;
    long h = login(svc.port());
    EXPECT_NE(h, 0);
    KLNET_Logout(h);
}

// Logs in on one raw connection and opens playbacks on others with the token from that login. Once
// the login's connection is closed, the same token must be refused.
TEST(ServiceHostileInput, PlaybackTokenDiesWithItsLogin)
{
    TempDir tmp;
    Recorder rec(tmp.path(), "SN-TOKEN");
    const std::string rel = "Record/video/20240101000000_20240101000100.264";
    rec.add(rel, "abcdef");
    ServiceProcess svc(rec.dir);
    // Log in by hand to learn the token.
    int fd = rawConnect(svc.port());
    wire::FrameReader r;
    wire::FrameReader::Frame f;
    net::sendAll(fd, wire::encodeEmpty(MsgType::LoginChallenge, 1), net::deadlineIn(2000));
    ASSERT_EQ(net::readFrame(fd, r, f, net::deadlineIn(3000)), net::IoResult::Ok);
    auto ch = wire::decodeLoginChallengeReply(f.body);
    ASSERT_TRUE(ch);
    // The proof covers the nonce just received, so the challenge has to be fetched first, on this
    // same connection.
    wire::LoginRequest lr{"admin", wire::loginProof(ch->nonce, "888888")};
    net::sendAll(fd, wire::encode(lr, 2), net::deadlineIn(2000));
    ASSERT_EQ(net::readFrame(fd, r, f, net::deadlineIn(3000)), net::IoResult::Ok);
    auto reply = wire::decodeLoginReply(f.body);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->error, 0u);

    wire::PlayOpenRequest open;
    open.token = reply->token;
    open.start = makeTime(2024, 1, 1, 0, 0, 0);
    open.fileId = recordersvc::RecorderFolder::fileIdOf(rel);
    auto tryOpen = [&] {
        int p = rawConnect(svc.port());
        net::sendAll(p, wire::encode(open, 1), net::deadlineIn(2000));
        wire::FrameReader pr;
        wire::FrameReader::Frame pf;
        EXPECT_EQ(net::readFrame(p, pr, pf, net::deadlineIn(3000)), net::IoResult::Ok);
        ::close(p);
        auto d = wire::decodePlayOpenReply(pf.body);
        // An unreadable reply becomes 0xFFFFFFFF, so it cannot pass for the 0 of a successful
        // open.
        return d ? d->error : 0xFFFFFFFFu;
    };
    // Must succeed while the login is open; otherwise the refusal below would prove nothing.
    EXPECT_EQ(tryOpen(), 0u);
    ::close(fd); // the login's connection ends
    // The service notices the closed connection in its own time, so the open is repeated until it
    // is refused.
    EXPECT_TRUE(waitFor([&] { return tryOpen() == KLNET_ERR_INVALID_HANDLE; }));
}

} // namespace
}  // namespace WireTest_cpp
