// A simulated recorder as seen from its service port: its folder, password, clock, login
// lock state and the recordings in its storage.
#pragma once

#include "Wire.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace recordersvc {

namespace fs = std::filesystem;

// One recording found in storage.
struct Recording {
    klnet::wire::FileEntry entry; // what a search reports
    fs::path file;                // where its bytes are
};

enum class LoginOutcome { Accepted, WrongPassword, Locked, RestartRequired, Failed };

struct LoginResult {
    LoginOutcome outcome = LoginOutcome::Failed;
    uint8_t triesLeft = 0;
};

struct ServiceOptions {
    int loginTries = 5;        // wrong passwords in a row before the lock
    int lockSeconds = 300;     // length of the lock
    std::string user = "admin";
    std::string pathPrefix;    // put before "/<path under storage>" in reported paths
    std::function<std::time_t()> now = [] { return std::time(nullptr); }; // host clock
};

class RecorderFolder {
public:
    RecorderFolder(fs::path root, ServiceOptions options);

    const fs::path& root() const { return m_root; }
    std::string serial() const;

    // Checks a login against the folder's password and the persistent lock state
    // (net/login_state), counting wrong tries and starting the lock.
    LoginResult login(const std::string& user, const std::array<uint8_t, klnet::wire::kNonceSize>& nonce,
                      const std::array<uint8_t, klnet::wire::kProofSize>& proof);

    // The recorder's clock: host clock plus the signed seconds of clock_offset.
    bool deviceTime(KLNET_DEVICE_TIME& out) const;
    bool setDeviceTime(const KLNET_DEVICE_TIME& t);

    // Every recording of storage/ whose span meets [start, end], ordered by start time then
    // path; pictures only when picturesOnly.
    std::vector<Recording> search(const KLNET_DEVICE_TIME& start, const KLNET_DEVICE_TIME& end,
                                  bool picturesOnly) const;
    // The recording a playback request names (file id and start time).
    std::optional<Recording> findForPlayback(int32_t fileId, const KLNET_DEVICE_TIME& start) const;

    // Start and end times from a file name: the first two runs of exactly 14 digits
    // (YYYYMMDDhhmmss) that make valid times; the end defaults to the start.
    // How much faster than playing speed playbacks are sent: net/playback_speed, a number
    // from 0.01 to 1000 (tests speed playbacks up); 1 when missing or not such a number.
    double playbackSpeed() const;

    static bool timesFromName(const std::string& name, KLNET_DEVICE_TIME& start, KLNET_DEVICE_TIME& end);
    static int32_t fileIdOf(const std::string& relPath);

private:
    std::vector<Recording> scan() const;
    std::string password() const;
    long clockOffset() const;
    std::vector<std::pair<std::string, std::string>> itemsFor(const std::string& relPath) const;

    fs::path m_root;
    ServiceOptions m_opt;
    mutable std::mutex m_mutex;
};

// Compares two device times as calendar values.
int compareTime(const KLNET_DEVICE_TIME& a, const KLNET_DEVICE_TIME& b);

} // namespace recordersvc
