/*
 * Accepts connections and gives each a detached thread, where the first frame decides its role:
 * control or playback. A control connection takes a challenge, logs in, and then sets or reads the
 * clock and pages through searches that belong to it alone. Its login puts a random token into a
 * set shared by all threads, and a playback connection must present such a token to open a
 * recording. The token goes when its control connection ends. Playback runs one loop that sends
 * file data as fast as the pacer allows and, between chunks, obeys pause, seek and stop.
 */
#include "Service.h"

#include "Net.h"
#include "PlaybackPacer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace recordersvc {

using namespace klnet;
using wire::MsgType;

namespace {

constexpr int kMaxConnections = 64;
constexpr int kMaxFindsPerConnection = 16;
constexpr int kFirstMessageMs = 30000;
// One day is 86400000 ms, which still fits an int. It bounds the wait for the next control request
// and also the sending of a playback chunk to a slow reader.
constexpr int kIdleMs = 24 * 3600 * 1000;
constexpr int kSendMs = 30000;
constexpr size_t kChunk = 32u << 10;

template <size_t N>
std::array<uint8_t, N> randomBytes()
{
    std::array<uint8_t, N> out{};
    std::random_device rd; // /dev/urandom
    for (auto& b : out) b = static_cast<uint8_t>(rd());
    return out;
}

// Gives true only if the send reports Ok within the time given. Callers end the connection on
// false, except where they are about to end it anyway.
bool send(int fd, const std::vector<uint8_t>& frame, int waitMs = kSendMs)
{
    return net::sendAll(fd, frame, net::deadlineIn(waitMs)) == net::IoResult::Ok;
}

// The format must be a fixed string with exactly one %s; text from clients belongs in the
// argument.
void log(const char* fmt, const std::string& a)
{
    std::fprintf(stderr, fmt, a.c_str());
    std::fputc('\n', stderr);
}

} // namespace

int Service::run(int listenFd)
{
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                // When descriptors run out the waiting connection stays queued, so accept would
                // fail again at once. The pause of 100 ms keeps the loop from spinning until a
                // connection closes.
                if (errno == EMFILE || errno == ENFILE) ::usleep(100000);
                continue;
            }
            std::perror("accept");
            return 1;
        }
        // Connections over the limit are closed without a reply. This loop is the only place that
        // raises the count, so with one thread running it the check and the increment below can't
        // overshoot.
        if (m_connections.load() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        ++m_connections;
        // The thread owns fd and closes it after serving, so the handlers must not. Being
        // detached, it uses this without anyone waiting for it, so the Service and its folder must
        // outlive every connection. The count drops only after the close, so it covers the open
        // descriptors.
        std::thread([this, fd] {
            serveConnection(fd);
            ::close(fd);
            --m_connections;
        }).detach();
    }
}

void Service::serveConnection(int fd)
{
    wire::FrameReader reader;
    wire::FrameReader::Frame f;
    // The reader is handed on together with the frame, since it may already hold bytes that
    // followed the first one. Any other first type simply ends the connection.
    if (net::readFrame(fd, reader, f, net::deadlineIn(kFirstMessageMs)) != net::IoResult::Ok) return;
    if (f.header.type == static_cast<uint16_t>(MsgType::LoginChallenge))
        serveControl(fd, reader, std::move(f));
    else if (f.header.type == static_cast<uint16_t>(MsgType::PlayOpen))
        servePlayback(fd, reader, f);
}

// The set is changed by control threads while playback threads look into it, hence the mutex.
bool Service::tokenValid(const Token& t)
{
    std::lock_guard<std::mutex> g(m_tokenMutex);
    return m_tokens.count(t) != 0;
}

// Answers one request at a time. In the cases below, ok turning false is the single way to end the
// connection: for a body that doesn't decode, a failed send, an unknown type or a logout. Errors a
// client may recover from go into the reply and leave ok true.
void Service::serveControl(int fd, wire::FrameReader& reader, wire::FrameReader::Frame f)
{
    struct FindState {
        std::vector<Recording> list;
        size_t next = 0;
    };
    // Searches live and die with this connection, so an id from another connection means nothing
    // here. Ids start at 1, and a refused FindStart returns 0.
    std::map<uint32_t, FindState> finds;
    uint32_t nextFindId = 1;
    std::optional<std::array<uint8_t, wire::kNonceSize>> nonce;
    std::optional<Token> token;
    // May be called twice: after a logout the token is already reset, and the call at the end does
    // nothing.
    auto dropToken = [&] {
        if (token) {
            std::lock_guard<std::mutex> g(m_tokenMutex);
            m_tokens.erase(*token);
            token.reset();
        }
    };

    for (bool first = true;; first = false) {
        // The first frame was read by serveConnection to choose the role, so the first pass must
        // handle it before reading another.
        if (!first && net::readFrame(fd, reader, f, net::deadlineIn(kIdleMs)) != net::IoResult::Ok) break;
        const uint32_t tag = f.header.tag;
        const auto type = static_cast<MsgType>(f.header.type);
        bool ok = true;
        // Requests other than the login's need a logged-in connection.
        bool needLogin = type != MsgType::LoginChallenge && type != MsgType::Login;
        if (needLogin && !token) {
            const uint32_t err = KLNET_ERR_INVALID_HANDLE;
            // Each request gets its own reply type, carrying the error, so a client waiting for
            // that type gets its answer and can still log in on this connection. Types without an
            // entry here end it.
            switch (type) {
            case MsgType::Logout: ok = send(fd, wire::encodeStatus(MsgType::LogoutReply, {err}, tag)); break;
            case MsgType::SetTime: ok = send(fd, wire::encodeStatus(MsgType::SetTimeReply, {err}, tag)); break;
            case MsgType::GetTime: ok = send(fd, wire::encode(wire::TimeReply{err, {}}, tag)); break;
            case MsgType::FindStart: ok = send(fd, wire::encode(wire::FindStartReply{err, 0, 0}, tag)); break;
            case MsgType::FindNext: ok = send(fd, wire::encode(wire::FindNextReply{err, {}}, tag)); break;
            case MsgType::FindClose: ok = send(fd, wire::encodeStatus(MsgType::FindCloseReply, {err}, tag)); break;
            default: ok = false; break;
            }
            if (!ok) break;
            continue;
        }
        switch (type) {
        case MsgType::LoginChallenge: {
            if (!f.body.empty()) {
                ok = false;
                break;
            }
            // Kept until the login that uses it. Asking again replaces it, and a proof made for
            // the earlier challenge then no longer matches.
            nonce = randomBytes<wire::kNonceSize>();
            ok = send(fd, wire::encode(wire::LoginChallengeReply{0, *nonce}, tag));
            break;
        }
        case MsgType::Login: {
            auto req = wire::decodeLoginRequest(f.body);
            if (!req) {
                ok = false;
                break;
            }
            wire::LoginReply reply;
            if (!nonce || token) {
                reply.error = KLNET_ERR_PROTOCOL; // no challenge taken, or already logged in
            } else {
                LoginResult r = m_folder.login(req->user, *nonce, req->proof);
                nonce.reset(); // one try per challenge
                reply.triesLeft = r.triesLeft;
                switch (r.outcome) {
                case LoginOutcome::Accepted:
                    token = randomBytes<wire::kTokenSize>();
                    {
                        std::lock_guard<std::mutex> g(m_tokenMutex);
                        // The token is registered before the reply leaves, so a client can open a
                        // playback as soon as it has read it.
                        m_tokens.insert(*token);
                    }
                    reply.serial = m_folder.serial();
                    reply.token = *token;
                    log("login accepted for %s", req->user);
                    break;
                // A wrong try that leaves none locks the account: it reads as locked.
                case LoginOutcome::WrongPassword:
                    reply.error = r.triesLeft > 0 ? KLNET_ERR_PASSWORD : KLNET_ERR_LOCKED;
                    break;
                case LoginOutcome::Locked: reply.error = KLNET_ERR_LOCKED; break;
                case LoginOutcome::RestartRequired: reply.error = KLNET_ERR_RESTART; break;
                case LoginOutcome::Failed: reply.error = KLNET_ERR_DEVICE; break;
                }
                if (reply.error) log("login refused for %s", req->user);
            }
            ok = send(fd, wire::encode(reply, tag));
            break;
        }
        case MsgType::Logout:
            if (!f.body.empty()) {
                ok = false;
                break;
            }
            // Dropped before the reply, so once the client sees the answer the token opens no new
            // playback. One already running goes on, as the token is checked only when it opens.
            dropToken();
            send(fd, wire::encodeStatus(MsgType::LogoutReply, {0}, tag));
            ok = false; // the connection ends with the login
            break;
        case MsgType::SetTime: {
            auto t = wire::decodeTime(f.body);
            if (!t) {
                ok = false;
                break;
            }
            // The time is tested here first so that a bad value reads as the client's mistake,
            // while a valid one that couldn't be stored reads as a device error.
            uint32_t err = !wire::validTime(*t)           ? KLNET_ERR_INVALID_ARG
                           : !m_folder.setDeviceTime(*t) ? KLNET_ERR_DEVICE
                                                         : 0;
            ok = send(fd, wire::encodeStatus(MsgType::SetTimeReply, {err}, tag));
            break;
        }
        case MsgType::GetTime: {
            if (!f.body.empty()) {
                ok = false;
                break;
            }
            wire::TimeReply reply;
            if (!m_folder.deviceTime(reply.time)) reply.error = KLNET_ERR_DEVICE;
            ok = send(fd, wire::encode(reply, tag));
            break;
        }
        case MsgType::FindStart: {
            auto req = wire::decodeFindStartRequest(f.body);
            if (!req) {
                ok = false;
                break;
            }
            wire::FindStartReply reply;
            if (req->kind != KLNET_FIND_RECORD_FILES)
                reply.error = KLNET_ERR_UNSUPPORTED;
            else if (!wire::validTime(req->start) || !wire::validTime(req->end) ||
                     (req->mediaType != KLNET_MEDIA_ALL && req->mediaType != KLNET_MEDIA_PICTURES))
                reply.error = KLNET_ERR_INVALID_ARG;
            else if (finds.size() >= kMaxFindsPerConnection)
                reply.error = KLNET_ERR_BUSY;
            else {
                FindState st;
                // The list is a snapshot: recordings added or deleted later don't change the total
                // or the pages of this search.
                st.list = m_folder.search(req->start, req->end, req->mediaType == KLNET_MEDIA_PICTURES);
                reply.findId = nextFindId++;
                reply.total = static_cast<uint32_t>(st.list.size());
                finds[reply.findId] = std::move(st);
            }
            ok = send(fd, wire::encode(reply, tag));
            break;
        }
        case MsgType::FindNext: {
            auto req = wire::decodeFindNextRequest(f.body);
            if (!req) {
                ok = false;
                break;
            }
            wire::FindNextReply reply;
            auto it = finds.find(req->findId);
            if (it == finds.end())
                reply.error = KLNET_ERR_INVALID_HANDLE;
            else {
                FindState& st = it->second;
                // For 25 results asked for 10 at a time, with kMaxBatch at 10 or more, the replies
                // hold 10, 10 and 5 entries, then none. An empty page without an error marks the
                // end. As n never exceeds what is left, next stays within the size and the
                // subtraction can't wrap.
                size_t n = std::min<size_t>({req->maxCount, wire::kMaxBatch, st.list.size() - st.next});
                for (size_t i = 0; i < n; ++i) reply.entries.push_back(st.list[st.next + i].entry);
                st.next += n;
            }
            ok = send(fd, wire::encode(reply, tag));
            break;
        }
        case MsgType::FindClose: {
            auto req = wire::decodeFindCloseRequest(f.body);
            if (!req) {
                ok = false;
                break;
            }
            // erase returns how many entries it removed, so closing an unknown or already closed
            // search gives the error.
            uint32_t err = finds.erase(req->findId) ? 0 : KLNET_ERR_INVALID_HANDLE;
            ok = send(fd, wire::encodeStatus(MsgType::FindCloseReply, {err}, tag));
            break;
        }
        default:
            ok = false; // not a control request: the stream is not ours
            break;
        }
        if (!ok) break;
    }
    // Each way out of the loop comes through here, so a connection that breaks off without a
    // logout also gives up its token.
    dropToken();
}

void Service::servePlayback(int fd, wire::FrameReader& reader, const wire::FrameReader::Frame& first)
{
    auto req = wire::decodePlayOpenRequest(first.body);
    if (!req) return;
    wire::PlayOpenReply reply;
    std::optional<Recording> rec;
    net::Fd file;
    if (!tokenValid(req->token))
        reply.error = KLNET_ERR_INVALID_HANDLE;
    else if (!(rec = m_folder.findForPlayback(req->fileId, req->start)))
        reply.error = KLNET_ERR_NOT_FOUND;
    else {
        // Opened before the reply is sent, so a file that can't be read is reported in it and not
        // in the middle of the stream.
        file.reset(::open(rec->file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) reply.error = KLNET_ERR_DEVICE;
        else reply.totalSize = rec->entry.size;
    }
    // The reply goes out in both cases; only after that does an error end the connection.
    if (!send(fd, wire::encode(reply, first.header.tag)) || reply.error) return;
    log("playback of %s", rec->entry.path);

    const uint64_t size = reply.totalSize;
    // Data leaves at playing speed, by the recording's own time stamps.
    PlaybackPacer pacer(file.get(), size, m_folder.playbackSpeed());
    uint64_t pos = pacer.Start(0);
    // Data and end frames carry the generation of the latest seek, so the client can tell frames
    // sent before it from those after. Tags count this side's own frames from 1.
    uint32_t generation = 0, tag = 1;
    bool paused = false, ended = false;
    std::vector<uint8_t> chunk(kChunk);
    uint8_t buf[4096];
    wire::FrameReader::Frame f;
    for (;;) {
        int waitMs = 1000;
        uint64_t allowed = pos;
        if (!paused && !ended) {
            int due = 0;
            allowed = pacer.Allowed(pos, &due);
            // Sleeps until the pacer's next data is due, but at most a second. While paused or
            // ended the full second applies, and an incoming frame still wakes the poll.
            if (allowed == pos && pos < size) waitMs = std::min(waitMs, due);
        }
        // A position at or past the end also counts as sending, because the end frame has yet to
        // go out. POLLOUT is requested only then: an idle socket is nearly always writable, and
        // poll would return at once in a busy loop.
        const bool sending = !paused && !ended && (allowed > pos || pos >= size);
        pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        int n = ::poll(&p, 1, waitMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        // Input comes before output, and the continue below starts a new round, so a pause or seek
        // takes effect before another chunk is read.
        if (p.revents & POLLIN) {
            ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got == 0) return;
            if (got < 0 && errno != EAGAIN && errno != EINTR) return;
            if (got > 0) reader.append(buf, static_cast<size_t>(got));
            while (reader.next(f)) {
                switch (static_cast<MsgType>(f.header.type)) {
                case MsgType::PlayPause: {
                    auto m = wire::decodePlayPause(f.body);
                    if (!m) return;
                    paused = m->pause != 0;
                    if (paused) pacer.Pause();
                    else pacer.Resume();
                    break;
                }
                case MsgType::PlaySeek: {
                    auto m = wire::decodePlaySeek(f.body);
                    if (!m) return;
                    generation = m->generation;
                    // Widened before multiplying: 5000000 KB is 5120000000 bytes, more than 32
                    // bits hold. Reading goes on from the position the pacer returns, not from the
                    // one requested.
                    pos = pacer.Start(static_cast<uint64_t>(m->offsetKB) * 1024);
                    // Lets a seek restart the sending after the end was reached; without it the
                    // loop would stay idle.
                    ended = false;
                    break;
                }
                case MsgType::PlayStop:
                default:
                    return;
                }
            }
            if (reader.failed()) return;
            continue;
        }
        // Tested after POLLIN, so frames that arrived ahead of a hang-up are still handled.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if (!(p.revents & POLLOUT) || !sending) continue;
        ssize_t r = 0;
        if (pos < size) {
            // With 50000 bytes allowed from position 0, the first round reads 32768 and the next,
            // if the allowance hasn't grown, 17232.
            size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, allowed - pos));
            // pread takes its own offset and leaves the descriptor's position alone, which matters
            // as the pacer was given the same descriptor.
            r = ::pread(file.get(), chunk.data(), want, static_cast<off_t>(pos));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                send(fd, wire::encodeStatus(MsgType::PlayError, {KLNET_ERR_DEVICE}, tag++));
                return;
            }
        }
        // Reached when pos is at the end, or when the file has become shorter than the size
        // announced. The connection stays open so that the client can still seek back.
        if (r == 0) {
            ended = true;
            if (!send(fd, wire::encode(wire::PlayEnd{generation}, tag++))) return;
            continue;
        }
        // A slow reader holds the data back (its player may be paused): wait as long as it
        // keeps the connection; its stop or hang-up ends the wait.
        if (!send(fd, wire::encodePlayData(generation, pos, chunk.data(), static_cast<uint32_t>(r), tag++), kIdleMs))
            return;
        // Advances by what was read, not by what was wanted, since pread may return less.
        pos += static_cast<uint64_t>(r);
    }
}

} // namespace recordersvc
