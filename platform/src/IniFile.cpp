/*
 * Reads INI text into sections and entries kept in file order, and looks them up without regard to
 * ASCII case. load() reads the whole file and hands it to parse(); both clear the old content
 * first, so a failed load leaves nothing behind. The index maps hold folded names and positions,
 * not pointers, because the vectors move as they grow. The value getters go through find().
 */
#include "platform/IniFile.h"

#include <climits>
#include <fstream>
#include <iterator>

namespace vqr::platform {

namespace {

bool isBlank(char c)
{
    // '\r' is included so that Windows line ends vanish with the trimming; '\n' is not, since
    // parse() splits on it.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c)
{
    // ASCII only and independent of the locale: bytes of UTF-8 letters stay as they are and must
    // match exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view s)
{
    std::string r(s);
    for (auto& c : r) c = lower(c);
    return r;
}

}  // namespace

bool IniFile::load(const std::string& path)
{
    sections_.clear();
    sectionIndex_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // tellg() gives -1 on failure. The limit is tested before the memory is allocated.
    if (size < 0 || static_cast<unsigned long long>(size) > kMaxFileSize) return false;
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), size)) return false;
    parse(text);
    return true;
}

void IniFile::parse(std::string_view text)
{
    sections_.clear();
    sectionIndex_.clear();
    // A UTF-8 byte order mark would otherwise hide the '[' or comment sign of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Section* current = nullptr;   // keys before any section belong nowhere
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // The last line may lack its '\n'; the rest is then consumed whole, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;

        if (line.front() == '[') {
            size_t close = line.find(']');
            // Text after ']' is ignored, and a missing ']' takes the rest of the line: "[a] x" and
            // "[a" both name "a".
            std::string_view name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            // A repeated section adds to the first.
            auto [it, added] = sectionIndex_.try_emplace(folded(name), sections_.size());
            if (added) sections_.push_back({std::string(name), {}, {}});
            // Set anew at each header, because push_back may have moved the sections. None is
            // added while the pointer is in use.
            current = &sections_[it->second];
            continue;
        }
        size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        if (key.empty()) continue;
        // One matching pair of quotes comes off after the trimming, so blanks inside it survive.
        // The size test keeps a lone quote from counting as a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The first of several equal keys wins. The stored position is the one the entry is about
        // to take, so both lines belong together.
        if (current->index.try_emplace(folded(key), current->entries.size()).second)
            current->entries.push_back({std::string(key), std::string(value)});
    }
}

const IniFile::Section* IniFile::findSection(const std::string& name) const
{
    auto it = sectionIndex_.find(folded(name));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Entry* IniFile::find(const std::string& section, const std::string& key) const
{
    // The result points into this object and lasts only until the next load() or parse().
    const Section* s = findSection(section);
    if (!s) return nullptr;
    auto it = s->index.find(folded(key));
    return it == s->index.end() ? nullptr : &s->entries[it->second];
}

std::string IniFile::value(const std::string& section, const std::string& key, const std::string& defaultValue) const
{
    const Entry* e = find(section, key);
    return e ? e->value : defaultValue;
}

int IniFile::intValue(const std::string& section, const std::string& key, int defaultValue) const
{
    const Entry* e = find(section, key);
    // The default stands for a missing key only: "12abc" gives 12, and "abc" gives 0.
    if (!e) return defaultValue;
    std::string_view v = e->value;
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // Stopping at 2147483648 prevents overflow on long numbers yet still allows INT_MIN:
        // "-9999999999" ends as -2147483648, "9999999999" as 2147483647.
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    return static_cast<int>(n);
}

bool IniFile::contains(const std::string& section, const std::string& key) const
{
    return find(section, key) != nullptr;
}

std::vector<std::string> IniFile::sections() const
{
    std::vector<std::string> names;
    for (const auto& s : sections_) names.push_back(s.name);
    return names;
}

std::vector<std::string> IniFile::keys(const std::string& section) const
{
    std::vector<std::string> names;
    if (const Section* s = findSection(section))
        for (const auto& e : s->entries) names.push_back(e.key);
    return names;
}

std::string IniFile::read(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& defaultValue)
{
    IniFile ini;
    // A failed load leaves no sections, so the default comes back and the result needs no test.
    ini.load(path);
    return ini.value(section, key, defaultValue);
}

}  // namespace vqr::platform
