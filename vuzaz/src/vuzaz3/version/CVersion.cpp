// Version records and the include-version check.
#include "vuzaz3/CVersion.h"

#include "../Internal.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/LogFilter.h"
#include "vuzaz3/TGuard.h"
#include "KeepForProcess.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Tarvo {
namespace Vuzaz {

namespace {

const char* const kSource = "src/checkincludeversion";
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

namespace Detail {

// Month 1-12 (13 when not recognised), day and year of a compiler-style date text.
void parseBuildDate(const char* date, int& year, int& month, int& day)
{
    year = month = day = 0;
    if (date == nullptr) {
        month = 13;
        return;
    }
    // Stays 13 when no name matches; the comparison is case-sensitive. Day and year are still read
    // in that case.
    month = 13;
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(date, kMonths[i], 3) == 0) {
            month = i + 1;
            break;
        }
    }
    // Guards date + 3, which would point past the terminator of a shorter text. For "Jan  1 2020"
    // the rest is "  1 2020"; %d skips the spaces and gives day 1 and year 2020.
    if (std::strlen(date) > 3) {
        std::sscanf(date + 3, "%d %d", &day, &year);
    }
}

// Takes the first number, with or without a keyword in front: "123" gives 123, "$Rev: 4567 $"
// gives 4567, and "4123:4168M" gives 4123. Null, empty or other text gives 0.
int parseSvn(const char* svn)
{
    if (svn == nullptr) {
        return 0;
    }
    int value = 0;
    if (std::isdigit(static_cast<unsigned char>(svn[0]))) {
        // The skipped prefix is not counted by sscanf, so a result of 1 means that the number
        // itself was read.
        std::sscanf(svn, "%d", &value);
    } else if (std::sscanf(svn, "%*[$a-zA-Z:]%d", &value) != 1) {
        value = 0;
    }
    return value;
}

} // namespace Detail

// 2000-01-01 00:00:00, a Saturday.
SystemTime CVersion::appDate = {2000, 1, 1, 6, 0, 0, 0, -1};

CVersion::CVersion(char const* n, int ma, int mi, int rev, char const* s, char const* date)
    : major(ma), minor(mi), revision(rev), svn(0), year(0), month(0), day(0), reserved{0, 0, 0, 0, 0}
{
    // Zeroed first and filled to one less than its size, so a long name is cut but still
    // terminated. A null name leaves it empty.
    std::memset(name, 0, sizeof(name));
    if (n) {
        std::strncpy(name, n, sizeof(name) - 1);
    }
    svn = Detail::parseSvn(s);
    Detail::parseBuildDate(date, year, month, day);
}

void CVersion::print() const
{
    logInfo("[*] %s %d.%d.%d.%d Built in %d/%2d/%2d [*]\n", name, major, minor, revision, svn, year, month,
            day);
}

// An unrecognised month is stored as 13, and a null date gives year 0, month 13 and day 0, so
// readers of appDate must expect values that are not a real date.
void CVersion::setAppDate(char const* date)
{
    int y, m, d;
    Detail::parseBuildDate(date, y, m, d);
    appDate.year = y;
    appDate.month = m;
    appDate.day = d;
}

namespace {

// Owns a copy of the module name but just points at the caller's pairs. Tables are kept for later
// checks, so the array must stay valid as long as further modules can register.
struct Table {
    std::string module;
    const CCheckIncludeVersion::Pair* pairs;
    int count;
};

struct CheckIncludeVersionInter {
    CMutex lock;
    std::vector<Table> tables;
};

// Built on first use, so that static objects in other source files can register during start-up
// whatever the order of initialisation.
CheckIncludeVersionInter& checker()
{
    static CheckIncludeVersionInter* c = KeepForProcess(new CheckIncludeVersionInter);
    return *c;
}

// Accepts "1" or "20"; rejects null, empty, "-1" and "1a". The cast is needed because isdigit() is
// undefined for negative char values.
bool digitsOnly(const char* v)
{
    if (v == nullptr || *v == '\0') {
        return false;
    }
    for (; *v; ++v) {
        if (!std::isdigit(static_cast<unsigned char>(*v))) {
            return false;
        }
    }
    return true;
}

// First requires every value to be a plain number, then compares the table with those registered
// earlier. The lock is held throughout, so two modules loading together cannot miss each other's
// table.
bool checkTable(const char* module, const CCheckIncludeVersion::Pair* pairs, int count, const void* self)
{
    CheckIncludeVersionInter& c = checker();
    TGuard<CMutex> guard(c.lock);
    const char* mod = module ? module : "";
    logInfo("check include version:%s\n", mod);
    for (int i = 0; i < count; ++i) {
        logInfo("%s %s\n", pairs[i].key ? pairs[i].key : "", pairs[i].value ? pairs[i].value : "");
    }
    const int tid = CThread::getCurrentThreadID();
    bool passed = true;
    for (int i = 0; i < count; ++i) {
        if (!digitsOnly(pairs[i].value)) {
            passed = false;
        }
    }
    if (!passed) {
        logError("[%s:%d] this:%p tid:%d, %s version error\n", kSource, __LINE__, self, tid, mod);
        for (int i = 0; i < count; ++i) {
            if (!digitsOnly(pairs[i].value)) {
                logError("[%s:%d] this:%p tid:%d, %s %s\n", kSource, __LINE__, self, tid,
                         pairs[i].key ? pairs[i].key : "", pairs[i].value ? pairs[i].value : "");
            }
        }
    } else {
        // Only keys present in both tables are compared, and as text, so "1" and "01" differ. All
        // differences with one earlier table are logged; the search then stops without looking at
        // later tables.
        for (const Table& earlier : c.tables) {
            bool mismatch = false;
            for (int a = 0; a < earlier.count; ++a) {
                for (int b = 0; b < count; ++b) {
                    const CCheckIncludeVersion::Pair& pa = earlier.pairs[a];
                    const CCheckIncludeVersion::Pair& pb = pairs[b];
                    // An earlier table may contain null values, since failed tables are kept as
                    // well; null is treated as empty text here.
                    if (pa.key && pb.key && std::strcmp(pa.key, pb.key) == 0 &&
                        std::strcmp(pa.value ? pa.value : "", pb.value ? pb.value : "") != 0) {
                        if (!mismatch) {
                            logError("[%s:%d] this:%p tid:%d, check include version failed\n", kSource,
                                     __LINE__, self, tid);
                            mismatch = true;
                        }
                        logError("[%s:%d] this:%p tid:%d, %s %s %s\n", kSource, __LINE__, self, tid,
                                 earlier.module.c_str(), pa.key, pa.value ? pa.value : "");
                        logError("[%s:%d] this:%p tid:%d, %s %s %s\n", kSource, __LINE__, self, tid, mod,
                                 pb.key, pb.value ? pb.value : "");
                    }
                }
            }
            if (mismatch) {
                passed = false;
                break;
            }
        }
    }
    // Added whatever the result, so later modules are also compared with a table that failed.
    c.tables.push_back(Table{mod, pairs, count});
    return passed;
}

} // namespace

CCheckIncludeVersion::CCheckIncludeVersion(char const* module, Pair const* pairs, int count)
{
    // A null array counts as an empty table, which passes. A failure is logged and kept in
    // m_passed; construction still completes.
    m_passed = checkTable(module, pairs, pairs ? count : 0, this);
    if (!m_passed) {
        logError("[%s:%d] this:%p tid:%d, check include version failed, assert\n", kSource, __LINE__,
                 static_cast<const void*>(this), CThread::getCurrentThreadID());
    }
}

} // namespace Vuzaz
} // namespace Tarvo
