// The previous generation's global-namespace version record, and what the library
// registers for itself when it loads.
#include "vuzaz3/legacy/CVersion.h"

#include "vuzaz3/CMutex.h"
#include "vuzaz3/CVersion.h"
#include "vuzaz3/LogFilter.h"
#include "vuzaz3/TGuard.h"
#include "KeepForProcess.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Tarvo {
namespace Vuzaz {
namespace Detail {
// Defined in CVersion.cpp. The parameter types must stay the same in both places, or the library
// no longer links.
void parseBuildDate(const char* date, int& year, int& month, int& day);
}
} // namespace Vuzaz
} // namespace Tarvo

namespace {

struct VersionEntry {
    std::string name;
    int major, minor, revision;
};

struct VersionList {
    Tarvo::Vuzaz::CMutex lock;
    std::vector<VersionEntry> entries;
};

// Created on first use, because version records are often static objects whose constructors may
// run before the statics of this file.
VersionList& versionList()
{
    static VersionList* list = Tarvo::Vuzaz::KeepForProcess(new VersionList);
    return *list;
}

} // namespace

CVersion::CVersion(char const* n, int ma, int mi, int rev, char const* s, char const* date)
    : major(ma), minor(mi), revision(rev), svn(0), year(0), month(0), day(0), reserved{0, 0, 0, 0, 0}
{
    {
        // The inner block releases the lock before the parsing and logging below. A null name is
        // stored as empty text, since std::string cannot be built from null.
        VersionList& list = versionList();
        Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(list.lock);
        list.entries.push_back(VersionEntry{n ? n : "", ma, mi, rev});
    }
    std::memset(name, 0, sizeof(name));
    if (n) {
        std::strncpy(name, n, sizeof(name) - 1);
    }
    if (s) {
        // The number after the first colon wins, then a leading number: "4123:4168M" gives 4168,
        // "$Rev: 45 $" gives 45, "77" gives 77, and "Win32" gives 0.
        const char* colon = std::strchr(s, ':');
        if (colon == nullptr || std::sscanf(colon + 1, "%d", &svn) != 1) {
            if (std::sscanf(s, "%d", &svn) != 1) {
                svn = 0;
            }
        }
        // Subversion's svnversion marks a modified working copy with an M. The test accepts a
        // capital M anywhere in the text.
        if (std::strchr(s, 'M')) {
            Tarvo::Vuzaz::logInfo(
                "Some [%s] files are not commit to SVN server. It compied wtih local modified files.\n", name);
        }
    }
    Tarvo::Vuzaz::Detail::parseBuildDate(date, year, month, day);
}

void CVersion::print() const
{
    Tarvo::Vuzaz::logInfo("[*] %s %d.%d.%d.%d Built in %d/%2d/%2d [*]\n", name, major, minor, revision, svn, year,
                          month, day);
}

namespace {

// The library's own record and header-version table, registered when it loads.
const Tarvo::Vuzaz::CCheckIncludeVersion::Pair kVuzazHeaders[5] = {
    {"flex_string", "1"}, {"TFunction", "1"}, {"CThread", "1"}, {"CTime", "1"}, {"LogFilter", "1"},
};

// Constructing the one global instance runs both registrations at load time. The objects are
// function statics, so they outlive this constructor, and the count passed must match the size of
// kVuzazHeaders.
struct LoadRegistration {
    LoadRegistration()
    {
        static CVersion own("Vuzaz2", 1, 0, 0, "Win32", __DATE__);
        static Tarvo::Vuzaz::CCheckIncludeVersion check("Vuzaz", kVuzazHeaders, 5);
    }
};
const LoadRegistration g_loadRegistration;

} // namespace
