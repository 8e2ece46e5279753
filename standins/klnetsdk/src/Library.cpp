// The library's calls: logins (one control connection each), searches over a login's
// connection, and playbacks (one connection and one thread each).
#include "klnetsdk.h"

#include "Net.h"
#include "Wire.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace klnet;
using wire::MsgType;

namespace {

// Set on failure paths and left alone on success, so a caller should read it only after a call has
// reported failure. Each thread has its own copy, which also holds for the monitor and playback
// threads that run the callbacks.
thread_local uint32_t t_lastError = KLNET_NOERROR;

// Returns 0 so that one helper serves both the int calls and the calls that return a long handle,
// where 0 is the failure value too.
int fail(uint32_t code)
{
    t_lastError = code;
    return 0;
}

// Counterpart of fail() for KLNET_FindNextFile, where 0 already means that there are no more
// records and -1 has to mark the failure.
int failCount(uint32_t code)
{
    t_lastError = code;
    return -1;
}

// Closed and Error leave the switch and share the network code at the end. Timeout and Protocol
// keep codes of their own, so a caller can tell a silent recorder from a malformed answer.
uint32_t ioError(net::IoResult r)
{
    switch (r) {
    case net::IoResult::Ok: return KLNET_NOERROR;
    case net::IoResult::Timeout: return KLNET_ERR_TIMEOUT;
    case net::IoResult::Protocol: return KLNET_ERR_PROTOCOL;
    case net::IoResult::Closed:
    case net::IoResult::Error: break;
    }
    return KLNET_ERR_NETWORK;
}

// Server error codes are ours; anything unknown becomes a device failure.
uint32_t serverError(uint32_t code)
{
    // Called only with a non-zero code from a reply. For example 5 passes through as
    // KLNET_ERR_LOCKED, while 16 lies above KLNET_ERR_PASSWORD (15) and becomes KLNET_ERR_DEVICE
    // (12).
    return (code >= 1 && code <= KLNET_ERR_PASSWORD) ? code : KLNET_ERR_DEVICE;
}

// Used by the clock calls, and by the search calls when the caller passes a wait time of 0 or
// less.
constexpr int kDefaultWaitMs = 10000;
// Logging out and closing a search are courtesies to the recorder whose outcome is ignored, so
// they wait only briefly.
constexpr int kLogoutWaitMs = 2000;
// Upper limit for sending one message, so that a recorder that stops reading cannot hold the
// sender, and the lock it holds, for the whole wait time.
constexpr int kControlSendMs = 2000;

// ---------------------------------------------------------------- login session

struct Session {
    // Stays 0 until KLNET_Login registers the session under the library mutex. Until then the
    // session is private to the login call, which is why the login exchanges do not take the io
    // lock.
    long handle = 0;
    std::string address;
    uint16_t port = 0;
    // Received at login and presented by KLNET_PlayBackByFile, whose separate connection does not
    // log in again.
    std::array<uint8_t, wire::kTokenSize> token{};
    std::string serial;

    // Held from taking the tag until the reply has been read. It also guards fd, which
    // logoutSession gives up under this lock, and the monitor only tries it, so a busy connection
    // is never polled.
    std::mutex io; // one request at a time on the connection
    net::Fd fd;
    wire::FrameReader reader;
    uint32_t nextTag = 1;
    // Goes from false to true and never back: a session whose connection is lost cannot be
    // revived, and the caller has to log in again. Atomic because the monitor and
    // KLNET_PlayBackByFile read it without the io lock.
    std::atomic<bool> broken{false};
    // Set by whichever comes first, the monitor's report or a logout, so that a login is reported
    // as lost at most once.
    std::atomic<bool> disconnectReported{false};

    // Sends one request and waits for its reply (same tag, expected type). Any failure
    // other than a refusal by the recorder leaves the connection unusable.
    uint32_t transact(std::vector<uint8_t> request, uint32_t tag, MsgType replyType, std::vector<uint8_t>& reply,
                      int waitMs)
    {
        // Covers a session that was logged out while another call still held a reference to it:
        // such a call fails here and never touches the released descriptor.
        if (broken || !fd) return KLNET_ERR_NETWORK;
        auto deadline = net::deadlineIn(waitMs);
        // The deadline covers the whole exchange. With waitMs 10000 the send may take up to 2000
        // ms and the reply may arrive until 10000 ms after the start; with waitMs 500 the send is
        // limited to 500 ms as well.
        net::IoResult r = net::sendAll(fd.get(), request, std::min(deadline, net::deadlineIn(kControlSendMs)));
        if (r != net::IoResult::Ok) {
            // A request that was sent only in part would leave the recorder reading the next
            // request as the rest of this one.
            markBroken();
            return ioError(r);
        }
        wire::FrameReader::Frame f;
        r = net::readFrame(fd.get(), reader, f, deadline);
        if (r != net::IoResult::Ok) {
            markBroken(); // a late reply would be taken for the next request's
            return ioError(r);
        }
        // With one request under way at a time, the next frame has to be the answer. A different
        // type or tag means that both sides are out of step, so the connection is given up and no
        // resynchronising is tried.
        if (f.header.type != static_cast<uint16_t>(replyType) || f.header.tag != tag) {
            markBroken();
            return KLNET_ERR_PROTOCOL;
        }
        reply = std::move(f.body);
        return KLNET_NOERROR;
    }
    // Call with the io lock held, or before the session is shared, since the counter has no
    // protection of its own.
    uint32_t takeTag() { return nextTag++; }
    // Shuts the connection down but keeps the descriptor open, so its number cannot be handed out
    // again while another thread may still be using it. Calling it again is harmless.
    void markBroken()
    {
        broken = true;
        if (fd) ::shutdown(fd.get(), SHUT_RDWR);
    }
};

// ---------------------------------------------------------------- search

struct Find {
    long handle = 0;
    // Keeps the session object alive for a fetch or close that is still running when the login is
    // logged out. Such a call then finds the session broken.
    std::shared_ptr<Session> session;
    uint32_t serverId = 0;
    // Makes fetches of one search run one after another and guards exhausted. It is taken before
    // the session's io lock, and that order must be kept to avoid a deadlock.
    std::mutex mutex;
    // Set once the recorder has returned fewer records than asked for. Later fetches then return 0
    // without sending anything.
    bool exhausted = false;
};

// ---------------------------------------------------------------- playback

struct Playback : std::enable_shared_from_this<Playback> {
    long handle = 0;
    net::Fd fd;
    // Full size from the open reply, not the 32-bit size in the caller's record. The callbacks
    // receive only the low 32 bits: 5368709120 bytes (5 GiB) are passed as 1073741824.
    uint64_t totalSize = 0;
    KLNET_PlayPosCallback posCb = nullptr;
    void* posUser = nullptr;
    KLNET_PlayDataCallback dataCb = nullptr;
    void* dataUser = nullptr;

    // Keeps messages from different calling threads from mixing on the connection, and guards
    // nextTag. It is separate from stateMutex, so a slow send does not hold up the playback
    // thread's state checks.
    std::mutex sendMutex;
    uint32_t nextTag = 1;

    std::mutex stateMutex;
    std::condition_variable stateCv;
    bool paused = false;
    bool stopping = false;
    // Number of the current position, raised by one for each seek. The recorder's data and end
    // messages carry the number they belong to, which lets run() recognise those sent for an
    // earlier position.
    std::atomic<uint32_t> generation{0};
    // Must be joined or detached before the last reference goes, because destroying a joinable
    // std::thread terminates the process. stopPlayback does this.
    std::thread thread;
    wire::FrameReader reader; // holds what arrived with the open reply

    bool sendControl(const std::vector<uint8_t>& frame)
    {
        std::lock_guard<std::mutex> g(sendMutex);
        return net::sendAll(fd.get(), frame, net::deadlineIn(kControlSendMs)) == net::IoResult::Ok;
    }
    uint32_t takeTag()
    {
        std::lock_guard<std::mutex> g(sendMutex);
        return nextTag++;
    }

    bool stopped()
    {
        std::lock_guard<std::mutex> lk(stateMutex);
        return stopping;
    }

    // Body of the playback thread and the only place where the data and position callbacks are
    // called, so for one playback they never overlap. When it returns after a failure no callback
    // tells the caller, and the handle stays registered until it is stopped.
    void run()
    {
        wire::FrameReader::Frame f;
        for (;;) {
            {
                // While paused the thread reads nothing and waits here without using the
                // processor. A pause that arrives during a read takes effect only on the next
                // round, so one more block may still be delivered after it.
                std::unique_lock<std::mutex> lk(stateMutex);
                stateCv.wait(lk, [&] { return !paused || stopping; });
                if (stopping) return;
            }
            // The short deadline brings the loop back to the pause and stop checks at least every
            // 200 ms when the recorder is silent. A time-out is therefore normal here and does not
            // end the playback.
            net::IoResult r = net::readFrame(fd.get(), reader, f, net::deadlineIn(200));
            if (r == net::IoResult::Timeout) continue;
            if (r != net::IoResult::Ok) return; // recorder gone or stream malformed: callbacks end
            // The stop may have come while the frame was being read. Without this check its data
            // would still be handed to the caller.
            if (stopped()) return;
            switch (static_cast<MsgType>(f.header.type)) {
            case MsgType::PlayData: {
                auto d = wire::decodePlayData(f.body);
                if (!d) return;
                // After a first seek generation is 1, and blocks still marked 0 are skipped until
                // the recorder's data for the new position arrives. A seek during the data
                // callback does not recall the block being delivered.
                if (d->generation != generation.load()) break; // data of an earlier position
                dataCb(handle, KLNET_DATA_RECORDING, d->data, d->length, dataUser);
                if (stopped()) return; // stopped from inside the callback: nothing more
                if (posCb) {
                    // Counted from the file's start, not from the last seek: offset 1048576 plus
                    // length 65536 gives 1114112 bytes, reported as 1088. The cap at 0xFFFFFFFE
                    // keeps a real position from being taken for KLNET_PLAY_END.
                    uint64_t kb = (d->offset + d->length) / 1024;
                    posCb(handle, static_cast<uint32_t>(totalSize),
                          static_cast<uint32_t>(std::min<uint64_t>(kb, 0xFFFFFFFEu)), posUser);
                }
                break;
            }
            case MsgType::PlayEnd: {
                auto e = wire::decodePlayEnd(f.body);
                if (!e) return;
                // An end message from before a seek is ignored, otherwise the caller would see the
                // end although data from the new position is still to come.
                if (e->generation == generation.load() && posCb)
                    posCb(handle, static_cast<uint32_t>(totalSize), KLNET_PLAY_END, posUser);
                break; // a seek may still follow
            }
            case MsgType::PlayError:
            default:
                return;
            }
        }
    }
};

// ---------------------------------------------------------------- library state

struct Library {
    // Guards the settings, the callback and the tables below. It is held for lookups and changes
    // only, never during network traffic, a callback or a wait for another lock, so one slow
    // recorder does not block calls for others.
    std::mutex mutex;
    bool initialised = false;
    KLNET_DisconnectCallback disconnectCb = nullptr;
    void* disconnectUser = nullptr;
    int connectTimeoutMs = 5000;
    int connectTries = 1;
    // One counter serves logins, searches and playbacks, so a handle passed to the wrong kind of
    // call is not found there. Cleanup does not reset it, so handles from before a new KLNET_Init
    // stay unknown.
    long nextHandle = 1;
    std::map<long, std::shared_ptr<Session>> sessions;
    std::map<long, std::shared_ptr<Find>> finds;
    std::map<long, std::shared_ptr<Playback>> playbacks;

    std::thread monitor;
    std::condition_variable monitorCv;
    bool monitorStop = false;

    long takeHandle()
    {
        long h = nextHandle++;
        if (nextHandle <= 0) nextHandle = 1;
        return h;
    }
};

Library& lib()
{
    static Library* l = new Library; // never destroyed: calls may come late in process exit
    return *l;
}

// Returns a shared reference, so the session outlives a logout on another thread while the caller
// works with it. Null when the handle is unknown; setting the last error is left to the caller.
std::shared_ptr<Session> findSession(long handle)
{
    Library& L = lib();
    std::lock_guard<std::mutex> g(L.mutex);
    auto it = L.sessions.find(handle);
    return it == L.sessions.end() ? nullptr : it->second;
}

// Watches idle login connections: the recorder never speaks unasked, so a readable idle
// connection has been closed (or broken by garbage). Each lost login is reported once.
void monitorLoop()
{
    Library& L = lib();
    for (;;) {
        // The sessions and the callback are copied under the lock and used after it is released.
        // The callback may therefore call back into the library, for example to log out the lost
        // handle, without a deadlock.
        std::vector<std::shared_ptr<Session>> list;
        KLNET_DisconnectCallback cb;
        void* user;
        {
            std::unique_lock<std::mutex> lk(L.mutex);
            L.monitorCv.wait_for(lk, std::chrono::milliseconds(200), [&] { return L.monitorStop; });
            if (L.monitorStop) return;
            for (auto& [h, s] : L.sessions) list.push_back(s);
            cb = L.disconnectCb;
            user = L.disconnectUser;
        }
        for (auto& s : list) {
            if (!s->broken) {
                // A session whose lock is taken has a request under way, and the bytes arriving
                // then are its reply. It is skipped and looked at again in the next round, about
                // 200 ms later.
                std::unique_lock<std::mutex> io(s->io, std::try_to_lock);
                if (!io.owns_lock() || !s->fd) continue;
                pollfd p{s->fd.get(), POLLIN, 0};
                // A zero time-out makes this a mere look at the connection. poll also returns a
                // positive count for a hang-up or an error, though only POLLIN was asked for.
                if (::poll(&p, 1, 0) > 0) s->markBroken();
            }
            // The exchange comes before the test of cb, so a loss noticed while no callback is set
            // counts as reported and is not repeated for a callback set later. Connections broken
            // by a failed request are reported here too.
            if (s->broken && !s->disconnectReported.exchange(true) && cb)
                cb(s->address.c_str(), s->port, s->handle, user);
        }
    }
}

// Tells the state at this moment only, since a cleanup may follow directly. Calls that register a
// new handle therefore check initialised again under the lock.
bool checkInit()
{
    Library& L = lib();
    std::lock_guard<std::mutex> g(L.mutex);
    if (!L.initialised) {
        t_lastError = KLNET_ERR_NOT_INIT;
        return false;
    }
    return true;
}

// The order matters: stopping is set first so that no further data is delivered, then a paused
// thread is woken, and the shutdown ends a read in progress before the join. The stop message is a
// courtesy and its result is ignored. The caller has already removed the handle from the table.
void stopPlayback(const std::shared_ptr<Playback>& p)
{
    {
        std::lock_guard<std::mutex> lk(p->stateMutex);
        p->stopping = true;
    }
    p->stateCv.notify_all();
    p->sendControl(wire::encodeEmpty(MsgType::PlayStop, p->takeTag()));
    ::shutdown(p->fd.get(), SHUT_RDWR);
    // Still true when run() has returned by itself after a failure; such a thread has to be joined
    // as well.
    if (p->thread.joinable()) {
        // A thread cannot join itself. Detaching is possible because the thread's function holds
        // its own reference to the playback, which keeps the object alive until run() returns.
        if (p->thread.get_id() == std::this_thread::get_id())
            p->thread.detach(); // stopped from its own callback: it ends when the callback returns
        else
            p->thread.join();
    }
}

// Waits for a request that is still running, then says goodbye to the recorder if the connection
// works. Its answer does not matter: the session ends either way, and calls that still hold it
// fail with KLNET_ERR_NETWORK.
void logoutSession(const std::shared_ptr<Session>& s)
{
    std::lock_guard<std::mutex> io(s->io);
    if (!s->broken && s->fd) {
        std::vector<uint8_t> reply;
        uint32_t tag = s->takeTag();
        s->transact(wire::encodeEmpty(MsgType::Logout, tag), tag, MsgType::LogoutReply, reply, kLogoutWaitMs);
    }
    s->markBroken();
    s->disconnectReported = true; // a logout is no disconnect
    s->fd.reset();
}

} // namespace

extern "C" {

KLNET_API int KLNET_Init(KLNET_DisconnectCallback cbDisconnect, void* pUser)
{
    Library& L = lib();
    std::lock_guard<std::mutex> g(L.mutex);
    L.disconnectCb = cbDisconnect;
    L.disconnectUser = pUser;
    // Only the first call starts the monitor. It waits for the library mutex held here, so it sees
    // the callback and flags fully set.
    if (!L.initialised) {
        L.initialised = true;
        L.monitorStop = false;
        L.monitor = std::thread(monitorLoop);
    }
    return 1;
}

KLNET_API void KLNET_Cleanup(void)
{
    Library& L = lib();
    std::map<long, std::shared_ptr<Session>> sessions;
    std::map<long, std::shared_ptr<Find>> finds;
    std::map<long, std::shared_ptr<Playback>> playbacks;
    std::thread monitor;
    {
        // The tables are emptied in one step under the lock, so no other call can find a handle
        // while the slow part below runs without it. A second cleanup finds initialised false and
        // returns.
        std::lock_guard<std::mutex> g(L.mutex);
        if (!L.initialised) return;
        L.initialised = false;
        L.monitorStop = true;
        sessions.swap(L.sessions);
        finds.swap(L.finds);
        playbacks.swap(L.playbacks);
        monitor = std::move(L.monitor);
        L.disconnectCb = nullptr;
        L.disconnectUser = nullptr;
    }
    L.monitorCv.notify_all();
    // The monitor goes first, so that no lost connection is reported while the sessions are being
    // logged out. It must be joined without the library mutex, which it needs in order to see the
    // stop flag.
    if (monitor.joinable()) monitor.join();
    for (auto& [h, p] : playbacks) stopPlayback(p);
    // Searches are not closed one by one on the recorder, as their connections end with the
    // logouts that follow.
    finds.clear();
    for (auto& [h, s] : sessions) logoutSession(s);
}

// Works before KLNET_Init too, and the values outlast a cleanup. Logins and playbacks copy them
// when they start, so a change affects only later ones.
KLNET_API int KLNET_SetConnectTime(int nWaitTimeMs, int nTryTimes)
{
    if (nWaitTimeMs < 1 || nTryTimes < 1) return fail(KLNET_ERR_INVALID_ARG);
    Library& L = lib();
    std::lock_guard<std::mutex> g(L.mutex);
    L.connectTimeoutMs = nWaitTimeMs;
    L.connectTries = nTryTimes;
    return 1;
}

KLNET_API long KLNET_Login(const char* pAddress, uint32_t nPort, const char* pUserName,
                           const char* pPassword, KLNET_DEVICE_INFO* pDeviceInfo, int* pError)
{
    // Gives the reason in both places a caller may look, the last error and *pError, so each
    // failure path of the login has to leave through it.
    auto refuse = [&](uint32_t code) -> long {
        t_lastError = code;
        if (pError) *pError = static_cast<int>(code);
        return 0;
    };
    if (!checkInit()) return refuse(KLNET_ERR_NOT_INIT);
    if (!pAddress || !pUserName || !pPassword || nPort == 0 || nPort > 65535)
        return refuse(KLNET_ERR_INVALID_ARG);
    if (std::strlen(pUserName) > wire::kMaxString) return refuse(KLNET_ERR_INVALID_ARG);

    Library& L = lib();
    int timeoutMs, tries;
    {
        std::lock_guard<std::mutex> g(L.mutex);
        timeoutMs = L.connectTimeoutMs;
        tries = L.connectTries;
    }
    auto s = std::make_shared<Session>();
    s->address = pAddress;
    s->port = static_cast<uint16_t>(nPort);
    s->fd = net::connectTo(s->address, s->port, timeoutMs, tries);
    if (!s->fd) return refuse(KLNET_ERR_CONNECT);

    std::vector<uint8_t> body;
    uint32_t tag = s->takeTag();
    uint32_t err = s->transact(wire::encodeEmpty(MsgType::LoginChallenge, tag), tag, MsgType::LoginChallengeReply,
                               body, timeoutMs);
    if (err) return refuse(err);
    auto challenge = wire::decodeLoginChallengeReply(body);
    if (!challenge) return refuse(KLNET_ERR_PROTOCOL);
    if (challenge->error) return refuse(serverError(challenge->error));

    wire::LoginRequest req;
    req.user = pUserName;
    // The recorder's nonce and the password are combined into a proof, and the request carries
    // that proof and the user name but not the password itself.
    req.proof = wire::loginProof(challenge->nonce, pPassword);
    tag = s->takeTag();
    err = s->transact(wire::encode(req, tag), tag, MsgType::LoginReply, body, timeoutMs);
    if (err) return refuse(err);
    auto reply = wire::decodeLoginReply(body);
    if (!reply) return refuse(KLNET_ERR_PROTOCOL);
    if (reply->error) {
        // The only byte of the device info written on a refusal. The other fields keep what the
        // caller put there.
        if (pDeviceInfo) pDeviceInfo->byLeftLoginTries = reply->triesLeft;
        return refuse(serverError(reply->error));
    }
    s->token = reply->token;
    s->serial = reply->serial;
    if (pDeviceInfo) {
        wire::copyUtf8Field(pDeviceInfo->sSerialNumber, sizeof pDeviceInfo->sSerialNumber, s->serial);
        pDeviceInfo->byChannelCount = 1;
        pDeviceInfo->byDiskCount = 1;
        pDeviceInfo->byDeviceType = 1;
        pDeviceInfo->byLeftLoginTries = reply->triesLeft;
    }
    bool registered = false;
    {
        std::lock_guard<std::mutex> g(L.mutex);
        // The library may have been cleaned up during the exchanges above. A session added then
        // would be missed by that cleanup, so it is registered only if the library is still
        // initialised.
        if (L.initialised) {
            s->handle = L.takeHandle();
            L.sessions[s->handle] = s;
            registered = true;
        }
    }
    if (!registered) {
        // Cleaned up while this login ran: do not leave a session behind.
        logoutSession(s);
        return refuse(KLNET_ERR_NOT_INIT);
    }
    if (pError) *pError = 0;
    return s->handle;
}

KLNET_API int KLNET_Logout(long lLoginHandle)
{
    Library& L = lib();
    std::shared_ptr<Session> s;
    std::vector<std::shared_ptr<Find>> finds;
    {
        std::lock_guard<std::mutex> g(L.mutex);
        if (!L.initialised) return fail(KLNET_ERR_NOT_INIT);
        auto it = L.sessions.find(lLoginHandle);
        if (it == L.sessions.end()) return fail(KLNET_ERR_INVALID_HANDLE);
        s = it->second;
        L.sessions.erase(it);
        // The searches of this login lose their handles in the same locked step, so none can be
        // looked up after its login is gone. Playbacks have connections of their own and are not
        // touched here.
        for (auto f = L.finds.begin(); f != L.finds.end();) {
            if (f->second->session == s)
                f = L.finds.erase(f);
            else
                ++f;
        }
    }
    logoutSession(s);
    return 1;
}

KLNET_API int KLNET_SetDeviceTime(long lLoginHandle, const KLNET_DEVICE_TIME* pTime)
{
    if (!checkInit()) return 0;
    auto s = findSession(lLoginHandle);
    if (!s) return fail(KLNET_ERR_INVALID_HANDLE);
    if (!pTime || !wire::validTime(*pTime)) return fail(KLNET_ERR_INVALID_ARG);
    // Taken before the tag, so that tags go out in order and no other request comes between this
    // one and its reply.
    std::lock_guard<std::mutex> io(s->io);
    std::vector<uint8_t> body;
    uint32_t tag = s->takeTag();
    uint32_t err = s->transact(wire::encodeTime(MsgType::SetTime, *pTime, tag), tag, MsgType::SetTimeReply, body,
                               kDefaultWaitMs);
    if (err) return fail(err);
    auto st = wire::decodeStatus(body);
    // A body that cannot be decoded marks the connection as broken, whereas an error code in a
    // valid reply is an ordinary refusal and leaves the login usable.
    if (!st) {
        s->markBroken();
        return fail(KLNET_ERR_PROTOCOL);
    }
    if (st->error) return fail(serverError(st->error));
    return 1;
}

KLNET_API int KLNET_GetDeviceTime(long lLoginHandle, KLNET_DEVICE_TIME* pTime)
{
    if (!checkInit()) return 0;
    auto s = findSession(lLoginHandle);
    if (!s) return fail(KLNET_ERR_INVALID_HANDLE);
    if (!pTime) return fail(KLNET_ERR_INVALID_ARG);
    std::lock_guard<std::mutex> io(s->io);
    std::vector<uint8_t> body;
    uint32_t tag = s->takeTag();
    uint32_t err =
        s->transact(wire::encodeEmpty(MsgType::GetTime, tag), tag, MsgType::GetTimeReply, body, kDefaultWaitMs);
    if (err) return fail(err);
    auto tr = wire::decodeTimeReply(body);
    if (!tr) {
        s->markBroken();
        return fail(KLNET_ERR_PROTOCOL);
    }
    // The caller's record is written only after this check, so it keeps its old contents on every
    // failure.
    if (tr->error) return fail(serverError(tr->error));
    *pTime = tr->time;
    return 1;
}

KLNET_API uint32_t KLNET_GetLastError(void)
{
    return t_lastError;
}

KLNET_API long KLNET_FindFileStart(long lLoginHandle, int nQueryKind, void* pCondition, void* pReserved,
                                   int nWaitTimeMs)
{
    if (!checkInit()) return 0;
    auto s = findSession(lLoginHandle);
    if (!s) return fail(KLNET_ERR_INVALID_HANDLE);
    if (nQueryKind != KLNET_FIND_RECORD_FILES) return fail(KLNET_ERR_UNSUPPORTED);
    if (!pCondition || pReserved) return fail(KLNET_ERR_INVALID_ARG);
    KLNET_FIND_CONDITION cond;
    // The whole 6604 bytes are copied before dwSize is checked, so the caller has to supply a
    // buffer of full size even if the call is then refused.
    std::memcpy(&cond, pCondition, sizeof cond);
    if (cond.dwSize != KLNET_FIND_CONDITION_SIZE) return fail(KLNET_ERR_INVALID_ARG);
    if (cond.nMediaType != KLNET_MEDIA_ALL && cond.nMediaType != KLNET_MEDIA_PICTURES)
        return fail(KLNET_ERR_INVALID_ARG);
    if (!wire::validTime(cond.stStartTime) || !wire::validTime(cond.stEndTime)) return fail(KLNET_ERR_INVALID_ARG);

    wire::FindStartRequest req;
    req.kind = static_cast<uint32_t>(nQueryKind);
    req.channel = cond.nChannel;
    req.mediaType = cond.nMediaType;
    req.fileFlag = cond.nFileFlag;
    req.start = cond.stStartTime;
    req.end = cond.stEndTime;
    std::vector<uint8_t> body;
    {
        std::lock_guard<std::mutex> io(s->io);
        uint32_t tag = s->takeTag();
        uint32_t err = s->transact(wire::encode(req, tag), tag, MsgType::FindStartReply, body,
                                   nWaitTimeMs > 0 ? nWaitTimeMs : kDefaultWaitMs);
        if (err) return fail(err);
    }
    auto reply = wire::decodeFindStartReply(body);
    if (!reply) {
        s->markBroken();
        return fail(KLNET_ERR_PROTOCOL);
    }
    if (reply->error) return fail(serverError(reply->error));

    auto f = std::make_shared<Find>();
    f->session = s;
    f->serverId = reply->findId;
    Library& L = lib();
    std::lock_guard<std::mutex> g(L.mutex);
    // The login may have been logged out while the recorder was answering. Adding the search then
    // would leave an entry that the logout has already missed.
    if (!L.initialised || !L.sessions.count(lLoginHandle)) return fail(KLNET_ERR_INVALID_HANDLE);
    f->handle = L.takeHandle();
    L.finds[f->handle] = f;
    return f->handle;
}

KLNET_API int KLNET_FindNextFile(long lFindHandle, int nCount, void* pBuffer, int nBufLen, void* pReserved,
                                 int nWaitTimeMs)
{
    if (!checkInit()) return -1;
    std::shared_ptr<Find> f;
    {
        Library& L = lib();
        std::lock_guard<std::mutex> g(L.mutex);
        auto it = L.finds.find(lFindHandle);
        if (it != L.finds.end()) f = it->second;
    }
    if (!f) return failCount(KLNET_ERR_INVALID_HANDLE);
    if (nCount <= 0 || !pBuffer || nBufLen < 0 || pReserved) return failCount(KLNET_ERR_INVALID_ARG);
    // Only whole records count: a buffer of 60000 bytes holds 2 records of 29024, so with nCount 5
    // at most 2 are fetched.
    size_t capacity = static_cast<size_t>(nBufLen) / sizeof(KLNET_FIND_RESULT);
    if (capacity == 0) return failCount(KLNET_ERR_BUFFER_SMALL);
    size_t want = std::min<size_t>(static_cast<size_t>(nCount), capacity);
    auto* records = static_cast<KLNET_FIND_RESULT*>(pBuffer);
    // Checked before anything is sent, so a wrong dwSize does not use up records of the search.
    // Only the records that may be filled are looked at.
    for (size_t i = 0; i < want; ++i) {
        uint32_t size;
        std::memcpy(&size, &records[i].dwSize, sizeof size);
        if (size != KLNET_FIND_RESULT_SIZE) return failCount(KLNET_ERR_INVALID_ARG);
    }

    std::lock_guard<std::mutex> fg(f->mutex);
    Session& s = *f->session;
    // One deadline for all batches of the call, so asking for many records does not multiply the
    // wait time.
    auto deadline = net::deadlineIn(nWaitTimeMs > 0 ? nWaitTimeMs : kDefaultWaitMs);
    size_t filled = 0;
    // Asks in batches of at most wire::kMaxBatch until the request is met. An error in a later
    // batch returns -1 even though earlier batches have already filled records.
    while (filled < want && !f->exhausted) {
        uint32_t ask = static_cast<uint32_t>(std::min<size_t>(want - filled, wire::kMaxBatch));
        wire::FindNextRequest req{f->serverId, ask};
        std::vector<uint8_t> body;
        // At least 1 ms, because the deadline may already have passed when a further batch begins.
        int left = static_cast<int>(
            std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - net::Clock::now())
                                     .count()));
        {
            std::lock_guard<std::mutex> io(s.io);
            uint32_t tag = s.takeTag();
            uint32_t err = s.transact(wire::encode(req, tag), tag, MsgType::FindNextReply, body, left);
            if (err) return failCount(err);
        }
        auto reply = wire::decodeFindNextReply(body);
        // More records than asked for would be written past the checked part of the caller's
        // buffer, so such a reply is refused as malformed.
        if (!reply || reply->entries.size() > ask) {
            s.markBroken();
            return failCount(KLNET_ERR_PROTOCOL);
        }
        if (reply->error) return failCount(serverError(reply->error));
        for (const auto& e : reply->entries) wire::fillFindResult(records[filled++], e);
        // When 10 are asked for and 7 come back, the search is finished. When exactly 10 come back
        // more may follow, and the next request finds out by returning fewer or none.
        if (reply->entries.size() < ask) f->exhausted = true;
    }
    return static_cast<int>(filled);
}

KLNET_API int KLNET_FindClose(long lFindHandle)
{
    Library& L = lib();
    std::shared_ptr<Find> f;
    {
        std::lock_guard<std::mutex> g(L.mutex);
        if (!L.initialised) return fail(KLNET_ERR_NOT_INIT);
        auto it = L.finds.find(lFindHandle);
        if (it == L.finds.end()) return fail(KLNET_ERR_INVALID_HANDLE);
        f = it->second;
        L.finds.erase(it);
    }
    // Waits for a fetch that found the search before it was removed from the table, so the
    // recorder's search is not closed in the middle of it.
    std::lock_guard<std::mutex> fg(f->mutex);
    Session& s = *f->session;
    std::lock_guard<std::mutex> io(s.io);
    // On a lost or logged-out connection there is nobody to tell, and the handle is already gone,
    // so the call still succeeds.
    if (!s.broken) {
        std::vector<uint8_t> body;
        uint32_t tag = s.takeTag();
        s.transact(wire::encode(wire::FindCloseRequest{f->serverId}, tag), tag, MsgType::FindCloseReply, body,
                   kLogoutWaitMs);
    }
    return 1;
}

KLNET_API long KLNET_PlayBackByFile(long lLoginHandle, const KLNET_DEVICE_FILE_INFO* pFileInfo, unsigned long hWnd,
                                    KLNET_PlayPosCallback cbPos, void* pPosUser, KLNET_PlayDataCallback cbData,
                                    void* pDataUser)
{
    (void)hWnd; // the stand-in renders nothing itself
    if (!checkInit()) return 0;
    auto s = findSession(lLoginHandle);
    if (!s) return fail(KLNET_ERR_INVALID_HANDLE);
    if (s->broken) return fail(KLNET_ERR_NETWORK);
    if (!pFileInfo || !cbData) return fail(KLNET_ERR_INVALID_ARG);

    Library& L = lib();
    int timeoutMs, tries;
    {
        std::lock_guard<std::mutex> g(L.mutex);
        timeoutMs = L.connectTimeoutMs;
        tries = L.connectTries;
    }
    auto p = std::make_shared<Playback>();
    p->fd = net::connectTo(s->address, s->port, timeoutMs, tries);
    if (!p->fd) return fail(KLNET_ERR_CONNECT);
    p->posCb = cbPos;
    p->posUser = pPosUser;
    p->dataCb = cbData;
    p->dataUser = pDataUser;

    wire::PlayOpenRequest req;
    req.token = s->token;
    req.channel = pFileInfo->nChannel;
    // strnlen keeps the read inside the 124-byte field when the name fills it completely and has
    // no terminating NUL.
    req.fileName.assign(pFileInfo->szFileName, strnlen(pFileInfo->szFileName, sizeof pFileInfo->szFileName));
    req.fileSize = pFileInfo->dwFileSize;
    req.start = pFileInfo->stStartTime;
    req.end = pFileInfo->stEndTime;
    req.diskPart = pFileInfo->nDiskPart;
    req.fileId = pFileInfo->nFileId;
    req.recordType = pFileInfo->byRecordType;
    req.reserved1 = pFileInfo->byReserved1;
    req.reserved2 = pFileInfo->byReserved2;
    req.fileFlag = pFileInfo->byFileFlag;
    uint32_t tag = p->takeTag();
    if (!p->sendControl(wire::encode(req, tag))) return fail(KLNET_ERR_NETWORK);
    wire::FrameReader::Frame f;
    // Reads through the playback's own reader, because data may arrive together with the open
    // reply and run() has to find it there. The thread does not exist yet, so nothing else reads
    // the connection.
    net::IoResult r = net::readFrame(p->fd.get(), p->reader, f, net::deadlineIn(timeoutMs));
    if (r != net::IoResult::Ok) return fail(ioError(r));
    if (f.header.type != static_cast<uint16_t>(MsgType::PlayOpenReply) || f.header.tag != tag)
        return fail(KLNET_ERR_PROTOCOL);
    auto reply = wire::decodePlayOpenReply(f.body);
    if (!reply) return fail(KLNET_ERR_PROTOCOL);
    if (reply->error) return fail(serverError(reply->error));
    p->totalSize = reply->totalSize;

    {
        std::lock_guard<std::mutex> g(L.mutex);
        if (!L.initialised) return fail(KLNET_ERR_NOT_INIT);
        // Set before the thread starts, since run() passes it to the callbacks without a lock. The
        // first callback may come before this call has returned the handle to the caller.
        p->handle = L.takeHandle();
        L.playbacks[p->handle] = p;
        // Started under the lock so that a stop cannot see the handle before its thread exists.
        p->thread = std::thread([p] { p->run(); });
    }
    return p->handle;
}

static std::shared_ptr<Playback> findPlayback(long handle)
{
    Library& L = lib();
    std::lock_guard<std::mutex> g(L.mutex);
    auto it = L.playbacks.find(handle);
    return it == L.playbacks.end() ? nullptr : it->second;
}

KLNET_API int KLNET_PausePlayBack(long lPlayHandle, int bPause)
{
    if (!checkInit()) return 0;
    auto p = findPlayback(lPlayHandle);
    if (!p) return fail(KLNET_ERR_INVALID_HANDLE);
    if (bPause != 0 && bPause != 1) return fail(KLNET_ERR_INVALID_ARG);
    {
        // The local state changes before the message is sent and stays changed if the send fails.
        // Changing it under stateMutex keeps the playback thread from missing the wake-up that
        // follows.
        std::lock_guard<std::mutex> lk(p->stateMutex);
        p->paused = bPause == 1;
    }
    p->stateCv.notify_all();
    if (!p->sendControl(wire::encode(wire::PlayPause{static_cast<uint8_t>(bPause)}, p->takeTag())))
        return fail(KLNET_ERR_NETWORK);
    return 1;
}

KLNET_API int KLNET_SeekPlayBack(long lPlayHandle, uint32_t nOffsetTime, uint32_t nOffsetKB)
{
    if (!checkInit()) return 0;
    auto p = findPlayback(lPlayHandle);
    if (!p) return fail(KLNET_ERR_INVALID_HANDLE);
    if (nOffsetTime != 0xFFFFFFFFu) return fail(KLNET_ERR_UNSUPPORTED);
    uint32_t gen;
    {
        // Under the send lock, so that generations reach the recorder in order.
        std::lock_guard<std::mutex> g(p->sendMutex);
        // Raised before the request goes out, so data of the old position is dropped from this
        // moment and not only once the recorder has reacted.
        gen = p->generation.load() + 1;
        p->generation = gen;
        // Uses nextTag directly because takeTag() and sendControl() would lock sendMutex a second
        // time and deadlock.
        if (net::sendAll(p->fd.get(), wire::encode(wire::PlaySeek{gen, nOffsetKB}, p->nextTag++),
                         net::deadlineIn(kControlSendMs)) != net::IoResult::Ok)
            return fail(KLNET_ERR_NETWORK);
    }
    return 1;
}

KLNET_API int KLNET_StopPlayBack(long lPlayHandle)
{
    Library& L = lib();
    std::shared_ptr<Playback> p;
    {
        std::lock_guard<std::mutex> g(L.mutex);
        if (!L.initialised) return fail(KLNET_ERR_NOT_INIT);
        auto it = L.playbacks.find(lPlayHandle);
        if (it == L.playbacks.end()) return fail(KLNET_ERR_INVALID_HANDLE);
        p = it->second;
        // Removing the handle first means that of two simultaneous stops only one gets to
        // stopPlayback; the other fails with KLNET_ERR_INVALID_HANDLE.
        L.playbacks.erase(it);
    }
    // Runs without the library mutex, since a callback that is still active may itself be calling
    // the library and the join would then never finish.
    stopPlayback(p);
    return 1;
}

} // extern "C"
