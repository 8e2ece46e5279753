// A library's version record: name, three version numbers, source revision and build date.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/SystemTime.h"

namespace Tarvo {
namespace Vuzaz {

class INFRACORE_EXPORT CVersion {
public:
    // svn: a revision text ("38667", "$Rev: 123 $"); date: a build date as the compiler
    // writes it ("Mar 12 2019").
    CVersion(char const* name, int major, int minor, int revision, char const* svn, char const* date);

    void print() const;
    static void setAppDate(char const* date);

    static SystemTime appDate;

    char name[32];
    int major;
    int minor;
    int revision;
    int svn;
    int year;
    int month; // 1-12; 13 when not recognised
    int day;
    int reserved[5];
};

static_assert(sizeof(CVersion) == 80, "a version record is 80 bytes");

// Include-version check: a module registers its table of header versions; equal keys with
// different values in two tables fail the later one.
class INFRACORE_EXPORT CCheckIncludeVersion {
public:
    struct Pair {
        char const* key;
        char const* value;
    };
    CCheckIncludeVersion(char const* module, Pair const* pairs, int count);
    bool passed() const { return m_passed; }

private:
    bool m_passed;
};

} // namespace Vuzaz
} // namespace Tarvo
