/*
 * Reads a recorder's state from plain files under one root folder and answers logins, clock
 * requests and recording searches from them. Nothing is cached between calls: password, clock
 * offset, login state and the recording list are read afresh each time, so a changed file counts
 * from the next call on. Searches and playback lookups both go through one walk of the storage
 * tree, which builds sorted entries with times, kind, id and items. The two writers, login and
 * setting the clock, hold the object's mutex and replace files by rename, so a reader without the
 * lock meets either the old or the new content.
 */
#include "RecorderFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace recordersvc {

using klnet::wire::FileEntry;

static const char* kDefaultPassword = "888888";

// Goes from year down to second, and the first field that differs decides. For 2024-01-31 23:00:00
// against 2024-02-01 00:00:00 the months 1 and 2 give -1 before the days are looked at.
int compareTime(const KLNET_DEVICE_TIME& a, const KLNET_DEVICE_TIME& b)
{
    const int32_t x[6] = {a.nYear, a.nMonth, a.nDay, a.nHour, a.nMinute, a.nSecond};
    const int32_t y[6] = {b.nYear, b.nMonth, b.nDay, b.nHour, b.nMinute, b.nSecond};
    for (int i = 0; i < 6; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// The found flag tells a file that can't be opened from one whose first line is empty; both return
// an empty string, and callers use their defaults by the flag.
static std::string firstLine(const fs::path& p, bool& found)
{
    std::ifstream in(p);
    found = static_cast<bool>(in);
    std::string line;
    if (found) std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// Replaces a file's content in one step (write aside, then rename).
static bool writeAtomically(const fs::path& p, const std::string& content)
{
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // The temporary file sits beside its target because a rename can't cross file systems. The
    // process id keeps two services of one recorder apart; threads of one service are kept apart
    // by m_mutex, which both callers hold.
    fs::path tmp = p;
    tmp += ".tmp" + std::to_string(::getpid());
    {
        // The inner scope closes the stream before the rename, and the check after the flush keeps
        // a failed write, such as on a full disk, from replacing the good file.
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        out << content;
        out.flush();
        if (!out) return false;
    }
    fs::rename(tmp, p, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

RecorderFolder::RecorderFolder(fs::path root, ServiceOptions options) : m_root(std::move(root)), m_opt(std::move(options))
{
}

std::string RecorderFolder::serial() const
{
    return m_root.filename().string();
}

std::string RecorderFolder::password() const
{
    bool found = false;
    std::string pw = firstLine(m_root / "password", found);
    // The default applies only when the file can't be opened; a file with an empty first line
    // gives an empty password.
    return found ? pw : kDefaultPassword;
}

long RecorderFolder::clockOffset() const
{
    bool found = false;
    std::string text = firstLine(m_root / "clock_offset", found);
    if (!found) return 0;
    // stol throws on text that doesn't start with a number and on values out of range; both count
    // as no offset. Negative offsets are valid and put the recorder behind the host.
    try {
        size_t used = 0;
        long v = std::stol(text, &used);
        return v;
    } catch (...) {
        return 0;
    }
}

double RecorderFolder::playbackSpeed() const
{
    bool found = false;
    std::string text = firstLine(m_root / "net" / "playback_speed", found);
    if (!found) return 1.0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The range test is written in the positive and then negated so that NaN, which fails every
    // comparison, also falls back to 1.0.
    if (end == text.c_str() || !(v >= 0.01 && v <= 1000.0)) return 1.0;
    return v;
}

// Lock state: "failures <n>\nlock_until <epoch seconds>\n" in net/login_state, guarded by
// an advisory lock so that two services of one recorder count together.
namespace {
struct LoginState {
    int failures = 0;
    long long lockUntil = 0;
};

// Reads key and number pairs until one doesn't parse. A missing file leaves the defaults, meaning
// no failures and no lock, and unknown keys are passed over.
LoginState readState(const fs::path& p)
{
    LoginState s;
    std::ifstream in(p);
    std::string key;
    long long value;
    while (in >> key >> value) {
        // Clamped while still 64 bits wide, so that a huge number in the file can't change its
        // value in the cast to int.
        if (key == "failures") s.failures = static_cast<int>(std::clamp<long long>(value, 0, 1000));
        if (key == "lock_until") s.lockUntil = value;
    }
    return s;
}

// Holds an exclusive flock for the object's lifetime. The lock is tied to the open descriptor, so
// closing it is enough, and the kernel also drops it if the process dies.
class FileLock {
public:
    explicit FileLock(const fs::path& p)
    {
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
        m_fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~FileLock()
    {
        if (m_fd >= 0) ::close(m_fd); // releases the lock
    }

private:
    int m_fd = -1;
};

// Collects the differences of all n bytes instead of stopping at the first, so the time taken
// doesn't tell how many leading bytes matched.
bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}
} // namespace

LoginResult RecorderFolder::login(const std::string& user, const std::array<uint8_t, klnet::wire::kNonceSize>& nonce,
                                  const std::array<uint8_t, klnet::wire::kProofSize>& proof)
{
    std::lock_guard<std::mutex> g(m_mutex);
    fs::path net = m_root / "net";
    // The lock is on a file of its own because login_state is replaced by rename: a lock on the
    // old file would no longer exclude a process that opens the new one. It is held from reading
    // the state to writing it, so no failure counted by another service is lost.
    FileLock lock(net / "login_state.lock");
    fs::path statePath = net / "login_state";
    LoginState st = readState(statePath);
    long long now = static_cast<long long>(m_opt.now());

    std::error_code ec;
    // Both refusals come before the proof is checked, so tries made meanwhile are not counted and
    // do not lengthen the lock.
    if (fs::exists(net / "restart_required", ec)) return {LoginOutcome::RestartRequired, 0};
    if (st.lockUntil > now) return {LoginOutcome::Locked, 0};

    auto expected = klnet::wire::loginProof(nonce, password());
    // A wrong user name counts as a failed try just like a wrong password, with the same outcome.
    bool ok = user == m_opt.user && constantTimeEqual(expected.data(), proof.data(), proof.size());
    // A setting of zero or less acts as one try: the first failure locks.
    int tries = std::max(1, m_opt.loginTries);
    if (ok) {
        // The state is rewritten only when there is something to clear, which spares a disk write
        // on ordinary logins.
        if (st.failures != 0 || st.lockUntil != 0) writeAtomically(statePath, "failures 0\nlock_until 0\n");
        return {LoginOutcome::Accepted, static_cast<uint8_t>(std::min(tries, 255))};
    }
    st.failures += 1;
    int left = tries - st.failures;
    // With 5 tries and 4 failures stored, the next wrong one makes left 0: the lock runs until now
    // + 300 by default and failures returns to 0, so a full set of tries is there once the lock
    // has run out.
    if (left <= 0) {
        st.failures = 0;
        st.lockUntil = now + m_opt.lockSeconds;
        left = 0;
    } else {
        st.lockUntil = 0;
    }
    writeAtomically(statePath, "failures " + std::to_string(st.failures) + "\nlock_until " +
                                   std::to_string(st.lockUntil) + "\n");
    return {LoginOutcome::WrongPassword, static_cast<uint8_t>(std::min(left, 255))};
}

bool RecorderFolder::deviceTime(KLNET_DEVICE_TIME& out) const
{
    // The offset is added to host time before the conversion, so the fields come out in the host's
    // time zone, matching the mktime call in setDeviceTime.
    std::time_t t = m_opt.now() + clockOffset();
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return false;
    out.nYear = tm.tm_year + 1900;
    out.nMonth = tm.tm_mon + 1;
    out.nDay = tm.tm_mday;
    out.nHour = tm.tm_hour;
    out.nMinute = tm.tm_min;
    out.nSecond = tm.tm_sec;
    return true;
}

bool RecorderFolder::setDeviceTime(const KLNET_DEVICE_TIME& t)
{
    if (!klnet::wire::validTime(t)) return false;
    std::tm tm{};
    tm.tm_year = t.nYear - 1900;
    tm.tm_mon = t.nMonth - 1;
    tm.tm_mday = t.nDay;
    tm.tm_hour = t.nHour;
    tm.tm_min = t.nMinute;
    tm.tm_sec = t.nSecond;
    // Lets mktime find out whether daylight saving applies on that date; a fixed 0 would shift
    // summer times by an hour in zones that have it.
    tm.tm_isdst = -1;
    std::time_t wanted = mktime(&tm);
    if (wanted == static_cast<std::time_t>(-1)) return false;
    // The host clock itself is left alone; only the difference is stored. With the host at 1000
    // and a wanted time of 4600, the file gets 3600, and deviceTime adds it from then on.
    long long offset = static_cast<long long>(wanted) - static_cast<long long>(m_opt.now());
    std::lock_guard<std::mutex> g(m_mutex);
    return writeAtomically(m_root / "clock_offset", std::to_string(offset) + "\n");
}

// Needs exactly 14 digits, which the caller checks first: stoi would throw on anything that isn't
// a number. Returns false for impossible values such as month 13.
static bool timeFromDigits(const std::string& d, KLNET_DEVICE_TIME& t)
{
    auto num = [&](size_t pos, size_t len) { return std::stoi(d.substr(pos, len)); };
    t.nYear = num(0, 4);
    t.nMonth = num(4, 2);
    t.nDay = num(6, 2);
    t.nHour = num(8, 2);
    t.nMinute = num(10, 2);
    t.nSecond = num(12, 2);
    return klnet::wire::validTime(t);
}

bool RecorderFolder::timesFromName(const std::string& name, KLNET_DEVICE_TIME& start, KLNET_DEVICE_TIME& end)
{
    std::vector<KLNET_DEVICE_TIME> found;
    size_t i = 0;
    while (i < name.size() && found.size() < 2) {
        // The cast matters for names with non-ASCII bytes, since isdigit is undefined for negative
        // values.
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
        KLNET_DEVICE_TIME t{};
        // A run of another length is skipped whole, never cut to fit. In
        // "20240101120000_20240101121000.mp4" the two runs become 12:00:00 and 12:10:00, and the
        // loop stops before it reaches the 4.
        if (j - i == 14 && timeFromDigits(name.substr(i, 14), t)) found.push_back(t);
        i = j;
    }
    if (found.empty()) return false;
    start = found[0];
    // An end earlier than the start is dropped in favour of the start, so start <= end holds for
    // each result.
    end = found.size() > 1 && compareTime(found[1], found[0]) >= 0 ? found[1] : found[0];
    return true;
}

// The id depends on the path alone, so it stays the same over scans and restarts and no table is
// needed. Clearing the top bit keeps it non-negative. Two paths can share an id, which is why
// findForPlayback compares the start time as well.
int32_t RecorderFolder::fileIdOf(const std::string& relPath)
{
    uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : relPath) {
        h ^= c;
        h *= 16777619u;
    }
    return static_cast<int32_t>(h & 0x7FFFFFFFu);
}

static std::string jsonEscape(const std::string& s)
{
    std::string out;
    // Going through unsigned values keeps UTF-8 bytes from 0x80 up out of the control character
    // branch; they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> RecorderFolder::itemsFor(const std::string& relPath) const
{
    std::vector<std::pair<std::string, std::string>> items;
    // Per recording: net/items/<path under storage>, one item a line, "name<TAB>text".
    std::ifstream in(m_root / "net" / "items" / relPath);
    // An item file that opens settles the matter even if it yields no items: the owner is then not
    // added.
    if (in) {
        std::string line;
        while (std::getline(in, line) && items.size() < KLNET_MAX_ITEMS) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t tab = line.find('\t');
            // Lines without a tab or with an empty name are skipped and do not count toward the
            // limit. Only the first tab separates, so the text may contain more.
            if (tab == std::string::npos || tab == 0) continue;
            std::string name = line.substr(0, tab), text = line.substr(tab + 1);
            klnet::wire::truncateUtf8(name, klnet::wire::kMaxItemName);
            klnet::wire::truncateUtf8(text, klnet::wire::kMaxItemText);
            items.emplace_back(std::move(name), std::move(text));
        }
        return items;
    }
    // Otherwise the recorder's owner as the "User" item: net/owner, else the user name of
    // the recorder's identity file ("username:<name>" line).
    bool found = false;
    std::string owner = firstLine(m_root / "net" / "owner", found);
    if (!found || owner.empty()) {
        std::ifstream id(m_root / "identity");
        std::string line;
        while (std::getline(id, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("username:", 0) == 0) {
                // 9 is the length of "username:". The first such line wins, even when its name is
                // empty, and then no item is added.
                owner = line.substr(9);
                found = true;
                break;
            }
        }
    }
    if (found && !owner.empty()) {
        klnet::wire::truncateUtf8(owner, 256);
        std::string text = "[{\"UserInfo\":{\"Name\":\"" + jsonEscape(owner) + "\"}}]";
        klnet::wire::truncateUtf8(text, klnet::wire::kMaxItemText); // escaped control bytes may grow it
        items.emplace_back("User", std::move(text));
    }
    return items;
}

std::vector<Recording> RecorderFolder::scan() const
{
    std::vector<Recording> out;
    fs::path storage = m_root / "storage";
    std::error_code ec;
    // A recorder lists its recordings only: what it keeps in Record/, not the other files of
    // its storage (the on-screen text file the desktop program pushes, for one).
    fs::recursive_directory_iterator it(storage / "Record", fs::directory_options::skip_permission_denied, ec), end;
    // If the Record folder is missing, the constructor sets ec and the loop never runs, so the
    // result is an empty list.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& de = *it;
        std::string name = de.path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // Without this the walk would still descend into a hidden folder, since continue only
            // skips the entry itself.
            if (de.is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (de.is_symlink(ec) || !de.is_regular_file(ec)) continue;
        std::string rel = de.path().lexically_relative(storage).generic_string();
        if (rel.empty() || rel.size() > klnet::wire::kMaxString - m_opt.pathPrefix.size() - 1) continue;
        Recording r;
        r.file = de.path();
        FileEntry& e = r.entry;
        e.path = m_opt.pathPrefix + "/" + rel;
        e.size = de.file_size(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (!timesFromName(name, e.start, e.end)) {
            // No stamp in the name: the file's modification time stands for both.
            auto ftime = fs::last_write_time(de.path(), ec);
            if (ec) {
                ec.clear();
                continue;
            }
            // The file clock may have another epoch than the system clock, so the file's age is
            // taken on the one and applied to the other. The recorder's offset added below puts
            // the result on the same clock as deviceTime.
            auto sys = std::chrono::time_point_cast<std::chrono::seconds>(
                ftime - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
            std::time_t tt = std::chrono::system_clock::to_time_t(sys) + clockOffset();
            std::tm tm{};
            localtime_r(&tt, &tm);
            e.start = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
            e.end = e.start;
        }
        // Audio is tested first, so a path with both "/au/" and "/jpg/" is audio; one with neither
        // is video.
        bool audio = e.path.find("/au/") != std::string::npos;
        bool picture = !audio && e.path.find("/jpg/") != std::string::npos;
        e.kind = audio ? KLNET_KIND_AUDIO : picture ? KLNET_KIND_PICTURE : KLNET_KIND_VIDEO;
        e.channel = 1;
        e.diskNo = 0;
        e.partNo = 1;
        e.fileFlag = 0;
        e.fileId = fileIdOf(rel);
        e.items = itemsFor(rel);
        out.push_back(std::move(r));
    }
    // Paths break ties between equal start times, which gives one fixed order although std::sort
    // isn't stable and directory order may vary.
    std::sort(out.begin(), out.end(), [](const Recording& a, const Recording& b) {
        int c = compareTime(a.entry.start, b.entry.start);
        return c != 0 ? c < 0 : a.entry.path < b.entry.path;
    });
    return out;
}

std::vector<Recording> RecorderFolder::search(const KLNET_DEVICE_TIME& start, const KLNET_DEVICE_TIME& end,
                                              bool picturesOnly) const
{
    std::vector<Recording> all = scan(), out;
    for (auto& r : all) {
        if (picturesOnly && r.entry.kind != KLNET_KIND_PICTURE) continue;
        // Both ends are inclusive: a recording from 10:00:00 to 10:10:00 is found by a search that
        // starts at 10:10:00, but not by one that starts at 10:10:01.
        if (compareTime(r.entry.end, start) < 0 || compareTime(r.entry.start, end) > 0) continue;
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<Recording> RecorderFolder::findForPlayback(int32_t fileId, const KLNET_DEVICE_TIME& start) const
{
    // Scans again instead of relying on an earlier search, so a file deleted since then is not
    // found.
    for (auto& r : scan())
        if (r.entry.fileId == fileId && compareTime(r.entry.start, start) == 0) return r;
    return std::nullopt;
}

} // namespace recordersvc
