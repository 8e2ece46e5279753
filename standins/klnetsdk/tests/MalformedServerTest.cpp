// A scripted recorder that answers with damaged, oversized or unexpected messages: the
// library refuses each with a clear error, never crashes and never waits past its time.
#include "TestSupport.h"

#include "Net.h"
#include "Wire.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

// This file's own names, apart from the other test sources built with it.
namespace MalformedServerTest_cpp {
using namespace klnettest;
using namespace klnet;
using wire::MsgType;
namespace {

// Accepts connections on a loopback port and hands each to the script, one at a time.
class FakeRecorder {
public:
    using Script = std::function<void(int fd)>;
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back. The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    explicit FakeRecorder(Script script) : m_script(std::move(script))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0) return;
                if (m_stop) {
                    ::close(c);
                    return;
                }
                // Every connection gets its own thread, so the scripts of two connections can run
                // at once, as a login and its playback do. Whatever a script captures must stand
                // that and must outlive this object.
                m_connections.emplace_back([this, c] {
                    m_script(c);
                    ::close(c);
                });
            }
        });
    }
    ~FakeRecorder()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        // The accepting thread is the only one that adds to m_connections, so it is joined first;
        // after that the list can be walked without a lock.
        m_thread.join();
        for (auto& t : m_connections) t.join();
    }
    uint16_t port() const { return m_port; }

private:
    Script m_script;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections; // one per accepted connection
};

// True only for a whole frame within 5 seconds. The scripts take false as the end of the
// connection.
bool readRequest(int fd, wire::FrameReader& r, wire::FrameReader::Frame& f)
{
    return net::readFrame(fd, r, f, net::deadlineIn(5000)) == net::IoResult::Ok;
}

void sendBytes(int fd, const std::vector<uint8_t>& b)
{
    net::sendAll(fd, b, net::deadlineIn(5000));
}

// Builds the 16 header bytes (4 + 2 + 2 + 4 + 4) with no check that the fields make sense. The
// length is just a claim, so a header can promise a body that is not sent.
std::vector<uint8_t> header(const char magic[4], uint16_t version, uint16_t type, uint32_t tag, uint32_t length)
{
    wire::Writer w;
    w.raw(magic, 4).u16(version).u16(type).u32(tag).u32(length);
    return w.body();
}

// Waits until the client hangs up, so that it sees everything before the close.
void drain(int fd)
{
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    // Ends on end of stream, on an error, or when 3 seconds pass with nothing to read. The
    // connection stays open meanwhile, so a client that got no answer has to give up by its own
    // timeout.
    while (::poll(&p, 1, 3000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

// What the recorder answers to the login's challenge request (tag 1).
struct ChallengeCase {
    const char* what;
    std::function<std::vector<uint8_t>()> reply; // empty vector: say nothing
    // When true the socket is closed right after the reply. When false it stays open, and the
    // error has to come from the bytes or from the client's timeout.
    bool closeAfter;
    uint32_t error;
};

TEST(MalformedServer, LoginRefusesEveryDamagedChallengeReply)
{
    const std::array<uint8_t, 16> nonce{};
    // The rows that send a header alone and keep the connection open expect a protocol error, not
    // a timeout, so the library must refuse them from the header. With 1u << 30 it would otherwise
    // wait for 1,073,741,824 bytes that do not come.
    const ChallengeCase cases[] = {
        {"bad magic", [] { return header("KLNX", 1, 2, 1, 0); }, false, KLNET_ERR_PROTOCOL},
        {"other version", [] { return header("KLNS", 2, 2, 1, 20); }, false, KLNET_ERR_PROTOCOL},
        {"unknown type", [] { return header("KLNS", 1, 999, 1, 0); }, false, KLNET_ERR_PROTOCOL},
        {"length over the type's limit", [] { return header("KLNS", 1, 2, 1, 1u << 30); }, false,
         KLNET_ERR_PROTOCOL},
        {"other reply type", [&] { return wire::encode(wire::LoginReply{}, 1); }, false, KLNET_ERR_PROTOCOL},
        {"other tag", [&] { return wire::encode(wire::LoginChallengeReply{0, nonce}, 7); }, false,
         KLNET_ERR_PROTOCOL},
        {"body too short",
         [] {
             // Header and body agree on 3 bytes here, so the frame itself is whole. Decoding it
             // has to fail, since the reply needs 4 bytes of code and 16 of nonce, 20 in all.
             auto h = header("KLNS", 1, 2, 1, 3);
             h.insert(h.end(), {1, 2, 3});
             return h;
         },
         false, KLNET_ERR_PROTOCOL},
        {"trailing bytes",
         [&] {
             // 4 + 16 + 1 = 21 bytes: the reply's fields are all there and one byte is left over,
             // which must be refused too.
             wire::Writer w;
             w.u32(0).raw(nonce.data(), nonce.size()).u8(0);
             return w.frame(MsgType::LoginChallengeReply, 1);
         },
         false, KLNET_ERR_PROTOCOL},
        {"body cut by a close", [] { return header("KLNS", 1, 2, 1, 20); }, true, KLNET_ERR_NETWORK},
        {"half a header then a close", [] { return std::vector<uint8_t>{'K', 'L', 'N'}; }, true, KLNET_ERR_NETWORK},
        {"immediate close", [] { return std::vector<uint8_t>{}; }, true, KLNET_ERR_NETWORK},
        {"no answer", [] { return std::vector<uint8_t>{}; }, false, KLNET_ERR_TIMEOUT},
        {"server error code out of range", [&] { return wire::encode(wire::LoginChallengeReply{77, nonce}, 1); },
         false, KLNET_ERR_DEVICE},
    };
    for (const ChallengeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The script uses c by reference from another thread. That holds because fake is
        // destroyed, and its threads joined, before the loop moves to the next case.
        FakeRecorder fake([&](int fd) {
            wire::FrameReader r;
            wire::FrameReader::Frame f;
            if (!readRequest(fd, r, f)) return;
            EXPECT_EQ(f.header.type, static_cast<uint16_t>(MsgType::LoginChallenge));
            auto bytes = c.reply();
            if (!bytes.empty()) sendBytes(fd, bytes);
            if (!c.closeAfter) drain(fd);
        });
        // Declared after fake, so it is destroyed first: the library is cleaned up before fake
        // waits for its scripts.
        LibraryScope scope(nullptr, nullptr, 400);
        auto t0 = std::chrono::steady_clock::now();
        int err = 0;
        EXPECT_EQ(login(fake.port(), "888888", &err), 0);
        EXPECT_EQ(err, static_cast<int>(c.error));
        EXPECT_EQ(KLNET_GetLastError(), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kNoHang);
    }
}

// A recorder that logs in properly, answers a find start, then answers the first find-next
// with the given frame.
FakeRecorder::Script scriptedFind(std::function<std::vector<uint8_t>(uint32_t tag)> nextReply)
{
    return [nextReply](int fd) {
        wire::FrameReader r;
        wire::FrameReader::Frame f;
        // Requests are answered in turn, and each find-next gets a frame from the same builder.
        // The loop ends when the client closes or sends nothing for 5 seconds.
        while (readRequest(fd, r, f)) {
            uint32_t tag = f.header.tag;
            switch (static_cast<MsgType>(f.header.type)) {
            case MsgType::LoginChallenge: sendBytes(fd, wire::encode(wire::LoginChallengeReply{}, tag)); break;
            case MsgType::Login: {
                wire::LoginReply reply;
                reply.serial = "FAKE";
                sendBytes(fd, wire::encode(reply, tag));
                break;
            }
            case MsgType::FindStart: sendBytes(fd, wire::encode(wire::FindStartReply{0, 1, 5}, tag)); break;
            case MsgType::FindNext: sendBytes(fd, nextReply(tag)); break;
            default: return;
            }
        }
    };
}

wire::FileEntry entry(const std::string& path)
{
    wire::FileEntry e;
    e.start = makeTime(2024, 1, 1, 0, 0, 0);
    e.end = e.start;
    e.path = path;
    return e;
}

// Writes a find-next reply body by hand, so that counts and lengths can lie.
std::vector<uint8_t> rawFindReply(uint32_t tag, uint32_t count, uint32_t items, uint32_t pathLen,
                                  size_t entriesWritten)
{
    // The claims and the content are set apart: count is what the body announces, entriesWritten
    // what follows. With count 2 and entriesWritten 1 the reader runs out of bytes at the second
    // record.
    wire::Writer w;
    w.u32(0).u32(count);
    for (size_t i = 0; i < entriesWritten; ++i) {
        // These fields must keep the order and widths of an encoded FileEntry. If they drift, the
        // library can still report a protocol error, but for the drift and not for the lie under
        // test.
        w.i32(0).time(makeTime(2024, 1, 1, 0, 0, 0)).time(makeTime(2024, 1, 1, 0, 0, 0)).u64(1);
        w.u8(0).u8(0).u8(0).u8(0).i32(1);
        w.u32(pathLen).raw("p", pathLen > 0 ? 1 : 0);
        w.u32(items);
    }
    return w.frame(MsgType::FindNextReply, tag);
}

TEST(MalformedServer, SearchRefusesDamagedBatchesAndDropsTheConnection)
{
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(uint32_t)> reply;
        uint32_t error;
    };
    const Case cases[] = {
        {"more records than a batch holds", [](uint32_t t) { return rawFindReply(t, 11, 0, 1, 11); },
         KLNET_ERR_PROTOCOL},
        {"more records than asked for",
         [](uint32_t t) {
             // Three lawful records answer a request for two. Storing them all would run past the
             // caller's array, so the library has to compare the count with what was asked.
             wire::FindNextReply m;
             for (int i = 0; i < 3; ++i) m.entries.push_back(entry("/a"));
             return wire::encode(m, t);
         },
         KLNET_ERR_PROTOCOL},
        {"count larger than the records sent", [](uint32_t t) { return rawFindReply(t, 2, 0, 1, 1); },
         KLNET_ERR_PROTOCOL},
        {"33 named items", [](uint32_t t) { return rawFindReply(t, 1, 33, 1, 1); }, KLNET_ERR_PROTOCOL},
        {"string length past the body", [](uint32_t t) { return rawFindReply(t, 1, 0, 0xFFFFFFFFu, 1); },
         KLNET_ERR_PROTOCOL},
        {"path longer than allowed",
         [](uint32_t t) { return wire::encode(wire::FindNextReply{0, {entry(std::string(5000, 'x'))}}, t); },
         KLNET_ERR_PROTOCOL},
        {"reply of another request", [](uint32_t t) { return wire::encode(wire::FindStartReply{}, t); },
         KLNET_ERR_PROTOCOL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRecorder fake(scriptedFind(c.reply));
        LibraryScope scope(nullptr, nullptr, 1000);
        long h = login(fake.port());
        ASSERT_NE(h, 0) << KLNET_GetLastError();
        KLNET_FIND_CONDITION cond{};
        cond.dwSize = KLNET_FIND_CONDITION_SIZE;
        cond.stStartTime = makeTime(2024, 1, 1, 0, 0, 0);
        cond.stEndTime = makeTime(2024, 1, 2, 0, 0, 0);
        long find = KLNET_FindFileStart(h, KLNET_FIND_RECORD_FILES, &cond, nullptr, 1000);
        ASSERT_NE(find, 0);
        auto buf = std::make_unique<KLNET_FIND_RESULT[]>(2);
        buf[0].dwSize = buf[1].dwSize = KLNET_FIND_RESULT_SIZE;
        EXPECT_EQ(KLNET_FindNextFile(find, 2, buf.get(), 2 * KLNET_FIND_RESULT_SIZE, nullptr, 1000), -1);
        EXPECT_EQ(KLNET_GetLastError(), c.error);
        // The stream cannot be trusted any more: the login's connection is given up.
        KLNET_DEVICE_TIME t{};
        EXPECT_EQ(KLNET_GetDeviceTime(h, &t), 0);
        EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_NETWORK);
        // Losing the connection does not take the handles away: both still close with success.
        EXPECT_EQ(KLNET_FindClose(find), 1);
        EXPECT_EQ(KLNET_Logout(h), 1);
    }
}

TEST(MalformedServer, ItemsAndTextsAreBoundedWhenCopiedIntoRecords)
{
    // Lawful on the wire but larger than the record's fields: cut, terminated, never overrun.
    wire::FileEntry e = entry(std::string(1000, 'p'));
    for (int i = 0; i < KLNET_MAX_ITEMS; ++i)
        e.items.emplace_back(std::string(wire::kMaxItemName, static_cast<char>('A' + i % 26)),
                             std::string(wire::kMaxItemText, 't'));
    FakeRecorder fake(scriptedFind([e](uint32_t t) { return wire::encode(wire::FindNextReply{0, {e}}, t); }));
    LibraryScope scope;
    long h = login(fake.port());
    ASSERT_NE(h, 0);
    KLNET_FIND_CONDITION cond{};
    cond.dwSize = KLNET_FIND_CONDITION_SIZE;
    cond.stStartTime = makeTime(2024, 1, 1, 0, 0, 0);
    cond.stEndTime = makeTime(2024, 1, 2, 0, 0, 0);
    long find = KLNET_FindFileStart(h, KLNET_FIND_RECORD_FILES, &cond, nullptr, 1000);
    // One record with a guard record behind it that must stay untouched.
    auto buf = std::make_unique<KLNET_FIND_RESULT[]>(2);
    // The fill covers the first record as well, so a missing terminator shows: the text would run
    // on into 0x5A bytes and not into zeros. Only dwSize is set again afterwards.
    std::memset(buf.get(), 0x5A, 2 * sizeof(KLNET_FIND_RESULT));
    buf[0].dwSize = KLNET_FIND_RESULT_SIZE;
    ASSERT_EQ(KLNET_FindNextFile(find, 1, buf.get(), KLNET_FIND_RESULT_SIZE, nullptr, 1000), 1);
    EXPECT_EQ(std::strlen(buf[0].szFilePath), static_cast<size_t>(KLNET_PATH_LEN - 1));
    EXPECT_EQ(buf[0].nItemCount, static_cast<uint32_t>(KLNET_MAX_ITEMS));
    for (int i = 0; i < KLNET_MAX_ITEMS; ++i) {
        // strnlen stops at the field's end, so an unterminated name gives KLNET_ITEM_NAME_LEN and
        // fails the check, while strlen would read on into the next field.
        EXPECT_EQ(strnlen(buf[0].stItems[i].szName, KLNET_ITEM_NAME_LEN), static_cast<size_t>(KLNET_ITEM_NAME_LEN - 1));
        EXPECT_EQ(strnlen(buf[0].stItems[i].szText, KLNET_ITEM_TEXT_LEN), static_cast<size_t>(KLNET_ITEM_TEXT_LEN - 1));
    }
    const auto* guard = reinterpret_cast<const uint8_t*>(&buf[1]);
    for (size_t i = 0; i < sizeof(KLNET_FIND_RESULT); ++i) ASSERT_EQ(guard[i], 0x5A) << i;
    KLNET_FindClose(find);
    KLNET_Logout(h);
}

// Filled by the callbacks and read by the test, both under m. It has to outlive the playback,
// since the callbacks reach it through a plain pointer.
struct PlayLog {
    std::mutex m;
    std::string bytes;
    int ends = 0;
};
int collect(long, uint32_t, const uint8_t* p, uint32_t n, void* user)
{
    auto* l = static_cast<PlayLog*>(user);
    std::lock_guard<std::mutex> g(l->m);
    l->bytes.append(reinterpret_cast<const char*>(p), n);
    return 0;
}
void position(long, uint32_t, uint32_t kb, void* user)
{
    auto* l = static_cast<PlayLog*>(user);
    std::lock_guard<std::mutex> g(l->m);
    if (kb == KLNET_PLAY_END) ++l->ends;
}

TEST(MalformedServer, PlaybackEndsOnADamagedDataStream)
{
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> damage;
    };
    // After 4 + 8 bytes of fixed fields, a body of kMaxDataChunk + 13 holds one byte of data too
    // many. The wrapping offset is UINT64_MAX - 1 with two bytes of data, so its end comes out as
    // 0.
    const Case cases[] = {
        {"empty data message", [] { return wire::Writer().u32(0).u64(0).frame(MsgType::PlayData, 2); }},
        {"data past the chunk limit", [] { return header("KLNS", 1, 40, 2, wire::kMaxDataChunk + 13); }},
        {"garbage", [] { return std::vector<uint8_t>(64, 0xEE); }},
        {"offset that wraps",
         [] { return wire::Writer().u32(0).u64(UINT64_MAX - 1).u8(1).u8(2).frame(MsgType::PlayData, 2); }},
        {"control message from the recorder", [] { return wire::encode(wire::PlaySeek{0, 0}, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto loginScript = scriptedFind([](uint32_t t) { return wire::encode(wire::FindNextReply{}, t); });
        FakeRecorder fake([&](int fd) {
            wire::FrameReader r;
            wire::FrameReader::Frame f;
            // Login and playback come as separate connections to the same port, and the first
            // message tells which one this is.
            if (net::readFrame(fd, r, f, net::deadlineIn(5000)) != net::IoResult::Ok) return;
            if (f.header.type == static_cast<uint16_t>(MsgType::LoginChallenge)) {
                sendBytes(fd, wire::encode(wire::LoginChallengeReply{}, f.header.tag));
                loginScript(fd); // the rest of the login connection
                return;
            }
            // A playback: good data first, then the damage, then silence.
            sendBytes(fd, wire::encode(wire::PlayOpenReply{0, 100}, f.header.tag));
            const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            sendBytes(fd, wire::encodePlayData(0, 0, data, 10, 1));
            sendBytes(fd, c.damage());
            // The connection is kept open so that the damage alone can end the stream; a close
            // would stop it as well.
            drain(fd);
        });
        LibraryScope scope(nullptr, nullptr, 1000);
        long h = login(fake.port());
        ASSERT_NE(h, 0) << KLNET_GetLastError();
        KLNET_DEVICE_FILE_INFO info{};
        PlayLog log;
        long ph = KLNET_PlayBackByFile(h, &info, 0, position, &log, collect, &log);
        ASSERT_NE(ph, 0) << KLNET_GetLastError();
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> g(log.m);
            return log.bytes.size() == 10;
        }));
        // Gives bytes from the damaged message time to show up, had the library passed them on.
        // The ten good ones must stay alone, with no end mark, as this is no regular end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        {
            std::lock_guard<std::mutex> g(log.m);
            EXPECT_EQ(log.bytes.size(), 10u);
            EXPECT_EQ(log.ends, 0);
        }
        auto t0 = std::chrono::steady_clock::now();
        // A playback broken off by damage keeps its handle until it is stopped, and the stop must
        // not wait on the silent recorder.
        EXPECT_EQ(KLNET_StopPlayBack(ph), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kNoHang);
        KLNET_Logout(h);
    }
}

} // namespace
}  // namespace MalformedServerTest_cpp
