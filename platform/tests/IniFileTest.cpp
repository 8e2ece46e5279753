/*
 * Pins down how IniFile turns INI text into sections, keys and values, including trimming, quotes,
 * repeated names and integers in loose text. Two tests parse strings held in memory, one goes
 * through real files in a temporary folder, and the last feeds in bulky and binary input. Where
 * one IniFile is loaded or parsed again, the checks rely on the new content replacing the old,
 * even when the load fails.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

// This file's own names, apart from the other test sources built with it.
namespace IniFileTest_cpp {
using namespace vqr::platform;
namespace fs = std::filesystem;

namespace {

// The text opens with a UTF-8 byte order mark, mixes CRLF with LF and stops without a line end, so
// one parse meets all three.
const char* kSample =
    "\xEF\xBB\xBF; written by hand\r\n"
    "top=ignored\r\n"
    "[DEBUG]\r\n"
    "loglevel = 5 \r\n"
    "  Path= \"C:\\\\with spaces\\\\\" \r\n"
    "single='x y'\r\n"
    "mismatched=\"open\r\n"
    "comment = value ; kept, as Windows keeps it\r\n"
    "# also a comment=1\r\n"
    "empty=\r\n"
    "no equals sign here\r\n"
    "=no key\r\n"
    "a=b=c\r\n"
    "LogLevel=9\r\n"
    "[ Other ]\n"
    "k=v\n"
    "[debug]\n"
    "extra=1\n"
    "loglevel=7\n"
    "[unclosed\n"
    "u=1";

}  // namespace

TEST(IniFile, ReadsValuesAsTheProfileFunctionsDo)
{
    IniFile ini;
    ini.parse(kSample);
    struct Case { const char* section; const char* key; const char* value; } cases[] = {
        {"DEBUG", "loglevel", "5"},            // trimmed; the first of two equal keys holds
        {"debug", "LOGLEVEL", "5"},            // names without regard to case
        {"DEBUG", "path", "C:\\\\with spaces\\\\"},
        {"DEBUG", "single", "x y"},
        {"DEBUG", "mismatched", "\"open"},
        {"DEBUG", "comment", "value ; kept, as Windows keeps it"},
        {"DEBUG", "empty", ""},
        {"DEBUG", "a", "b=c"},
        {"DEBUG", "extra", "1"},               // a repeated section adds to the first
        {"Other", "k", "v"},
        {"unclosed", "u", "1"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ini.contains(c.section, c.key)) << c.section << "/" << c.key;
        // A key that is present but empty must give "" here; getting "default" would mean it was
        // taken for a missing one.
        EXPECT_EQ(ini.value(c.section, c.key, "default"), c.value) << c.section << "/" << c.key;
    }
    // A line without '=' or without a name before it makes no key, and a key above the first
    // section cannot be reached even through the section name "".
    struct Missing { const char* section; const char* key; } missing[] = {
        {"DEBUG", "# also a comment"}, {"DEBUG", "no equals sign here"}, {"DEBUG", ""},
        {"", "top"}, {"DEBUG", "top"}, {"NoSuch", "k"}, {"Other", "loglevel"},
    };
    for (const auto& m : missing) {
        EXPECT_FALSE(ini.contains(m.section, m.key)) << m.section << "/" << m.key;
        EXPECT_EQ(ini.value(m.section, m.key, "default"), "default");
    }
    // Sections come in order of first appearance with their first spelling, so the later [debug]
    // adds no entry. Blanks inside the brackets are dropped, and a missing ']' still opens a
    // section.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"DEBUG", "Other", "unclosed"}));
    EXPECT_EQ(ini.keys("debug"), (std::vector<std::string>{"loglevel", "Path", "single", "mismatched", "comment",
                                                           "empty", "a", "extra"}));
}

TEST(IniFile, IntegerValues)
{
    IniFile ini;
    // Leading digits count and the rest is dropped, so "7 apples" gives 7. Values out of range
    // stop at the limits of int. A key without digits gives 0; the default 42 is for an absent
    // key.
    ini.parse("[n]\na=5\nb=-12\nc=word\nd=7 apples\ne=99999999999\nf=-99999999999\ng=\nh=+3\n");
    struct Case { const char* key; int value; } cases[] = {
        {"a", 5}, {"b", -12}, {"c", 0}, {"d", 7}, {"e", 2147483647}, {"f", -2147483647 - 1},
        {"g", 0}, {"h", 3}, {"missing", 42},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.intValue("n", c.key, 42), c.value) << c.key;
}

TEST(IniFile, LoadsFilesAndFallsBackToDefaults)
{
    const auto dir = fs::temp_directory_path() / ("vqr-ini-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto path = (dir / "PlayConfig.ini").string();
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // load opens the file.
    std::ofstream(path) << "[DEBUG]\nloglevel=5\n";

    IniFile ini;
    EXPECT_TRUE(ini.load(path));
    EXPECT_EQ(ini.value("DEBUG", "loglevel"), "5");
    EXPECT_EQ(IniFile::read(path, "DEBUG", "loglevel"), "5");

    // A missing file leaves nothing of what was loaded before.
    EXPECT_FALSE(ini.load((dir / "absent.ini").string()));
    EXPECT_EQ(ini.value("DEBUG", "loglevel", "none"), "none");
    EXPECT_EQ(IniFile::read((dir / "absent.ini").string(), "DEBUG", "loglevel"), "");
    EXPECT_FALSE(ini.load(dir.string()));   // a folder is no file

    // Oversized files are refused rather than read.
    {
        std::ofstream big(dir / "big.ini", std::ios::binary);
        big << "[DEBUG]\nloglevel=5\n";
        // Seeking to the limit and writing one byte makes the file kMaxFileSize + 1 bytes long,
        // just over what load accepts.
        big.seekp(static_cast<std::streamoff>(IniFile::kMaxFileSize));
        big << "x";
    }
    EXPECT_FALSE(ini.load((dir / "big.ini").string()));
    EXPECT_FALSE(ini.contains("DEBUG", "loglevel"));
    fs::remove_all(dir);
}

TEST(IniFile, HostileTextIsHandled)
{
    // Many keys and sections, binary bytes, no line ends at all.
    std::string text = "[s]\n";
    for (int i = 0; i < 200000; ++i) text += "k" + std::to_string(i % 1000) + "=" + std::to_string(i) + "\n";
    // The length 9 takes in the literal's own closing NUL, so the text ends in an unfinished
    // section line holding a zero byte.
    text += std::string("\0\xff[\0]=\n[", 9);
    IniFile ini;
    ini.parse(text);
    EXPECT_EQ(ini.keys("s").size(), 1001u);   // the binary line is one more key
    EXPECT_TRUE(ini.contains("s", std::string("\0\xff[\0]", 5)));
    // Key k999 first appears at i = 999 and again at 1999, 2999 and so on; the first value stays.
    EXPECT_EQ(ini.value("s", "k999"), "999");

    ini.parse(std::string(100000, '['));
    ini.parse(std::string(100000, '='));
    ini.parse("");
    EXPECT_TRUE(ini.sections().empty());
}
}  // namespace IniFileTest_cpp
