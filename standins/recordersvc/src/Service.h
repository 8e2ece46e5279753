// The recorder's service port: accepts connections and serves each on a thread of its own.
#pragma once

#include "RecorderFolder.h"

#include <array>
#include <atomic>
#include <mutex>
#include <set>

namespace recordersvc {

class Service {
public:
    explicit Service(RecorderFolder& folder) : m_folder(folder) {}

    // Serves the listening socket until it fails; never returns normally.
    int run(int listenFd);

    // One connection (exposed for tests of the protocol handling).
    void serveConnection(int fd);

private:
    using Token = std::array<uint8_t, klnet::wire::kTokenSize>;
    void serveControl(int fd, klnet::wire::FrameReader& reader, klnet::wire::FrameReader::Frame first);
    void servePlayback(int fd, klnet::wire::FrameReader& reader, const klnet::wire::FrameReader::Frame& first);
    bool tokenValid(const Token& t);

    RecorderFolder& m_folder;
    std::mutex m_tokenMutex;
    std::set<Token> m_tokens; // logins alive on some control connection
    std::atomic<int> m_connections{0};
};

} // namespace recordersvc
