// The previous generation's version record, in the global namespace (same layout).
#pragma once

#include "infracore_export.h"

class INFRACORE_EXPORT CVersion {
public:
    CVersion(char const* name, int major, int minor, int revision, char const* svn, char const* date);
    void print() const;

    char name[32];
    int major;
    int minor;
    int revision;
    int svn;
    int year;
    int month;
    int day;
    int reserved[5];
};

static_assert(sizeof(CVersion) == 80, "a version record is 80 bytes");
