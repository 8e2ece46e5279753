#pragma once
// A small reader of INI files, reading them the way the Windows profile functions do:
//   [Section]
//   key = value
// Section and key names compare without regard to ASCII case; names and values are
// trimmed of blanks; a value wrapped in matching single or double quotes loses them;
// lines starting with ';' (or '#') are comments, and text after a value is part of it.
// The first of two equal sections or keys holds. A UTF-8 byte-order mark, CR LF line ends
// and lines that are neither a section nor a key are accepted and skipped.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vqr::platform {

class IniFile {
public:
    // Files larger than this are not read (an INI file is a few lines).
    static constexpr size_t kMaxFileSize = 4u << 20;

    IniFile() = default;

    // Reads the file; false when it is missing, unreadable or too large (then it holds
    // nothing and every value() gives its default).
    bool load(const std::string& path);
    // Takes the text of a file.
    void parse(std::string_view text);

    // The value of `key` in `section`, or `defaultValue` when either is missing.
    std::string value(const std::string& section, const std::string& key,
                      const std::string& defaultValue = std::string()) const;
    // The value read as a decimal integer as atoi reads it (leading digits; text that is
    // not a number gives 0, a value out of range is clamped), or `defaultValue` when the
    // key is missing.
    int intValue(const std::string& section, const std::string& key, int defaultValue) const;
    bool contains(const std::string& section, const std::string& key) const;

    std::vector<std::string> sections() const;
    std::vector<std::string> keys(const std::string& section) const;

    // One look-up in one file, like the Windows profile call.
    static std::string read(const std::string& path, const std::string& section, const std::string& key,
                            const std::string& defaultValue = std::string());

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        std::unordered_map<std::string, size_t> index;   // lower-case key -> entry
    };
    const Section* findSection(const std::string& name) const;
    const Entry* find(const std::string& section, const std::string& key) const;

    std::vector<Section> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_;   // lower-case name -> section
};

}  // namespace vqr::platform
