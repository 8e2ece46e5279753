/*
 * Translates type names into numbers by searching small tables from top to bottom. Each of the
 * three public functions picks its own table and its own result for an unknown name, and all share
 * one lookup.
 */
#include "component/TypeNames.h"

#include <cstring>

namespace Tarvo {
namespace FrameMorph {

namespace {
// Two accepted spellings of one name. The comparison is exact, so "flv" and "FLV" match but "Flv"
// does not.
struct NameRow {
    const char* a;
    const char* b;
    int type;
};
// A null name counts as unknown, and the first matching row wins.
int lookup(const NameRow* rows, size_t n, const char* name, int missing) {
    if (!name) return missing;
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(name, rows[i].a) == 0 || std::strcmp(name, rows[i].b) == 0) return rows[i].type;
    return missing;
}
const NameRow kFileOutputs[] = {
    {"asf", "ASF", 7},     {"flv", "FLV", 6},     {"mp464", "MP464", 18}, {"mov64", "MOV64", 19},
    {"mp4noseek", "MP4NOSEEK", 10}, {"mp4", "MP4", 3}, {"mov", "MOV", 17}, {"avi", "AVI", 13},
    {"kav", "KAV", 11},    {"wav", "WAV", 20},    {"klps", "KLPS", 21},   {"ps", "PS", 1},
    {"gaysps", "GAYSPS", 5}, {"ts", "TS", 0},     {"tzdzts", "TZDZTS", 26},
};
// Kept apart from the file table because the same name can have another number: "flv" is 6 for a
// file and 9 for a stream.
const NameRow kStreamOutputs[] = {
    {"asf", "ASF", 8},     {"flv", "FLV", 9},       {"ps", "PS", 1},        {"gdps", "GDPS", 4},
    {"gaysps", "GAYSPS", 5}, {"ts", "TS", 0},       {"rtp", "RTP", 2},      {"ts_new", "TS_NEW", 15},
    {"kav", "KAV", 12},    {"ps_new", "PS_NEW", 16}, {"klps", "KLPS", 22},  {"cdjfps", "CDJFPS", 23},
    {"cdjfts", "CDJFTS", 24}, {"tzdzts", "TZDZTS", 26},
};
const NameRow kSources[] = {
    {"ts", "TS", 12},         {"rtp", "RTP", 20},        {"ps", "PS", 7},          {"kav", "KAV", 8},
    {"avi", "AVI", 14},       {"RAW264", "raw264", 22},  {"RAW265", "raw265", 23}, {"RAWMPEG4", "rawmpeg4", 21},
    {"RAWMPEG2", "rawmpeg2", 25}, {"KLPT", "klpt", 3},   {"NEW", "new", 4},        {"HB", "hb", 5},
    {"RAW", "raw", 11},       {"CGI", "cgi", 16},        {"WAV", "wav", 17},       {"FLV", "flv", 18},
    {"HIKPS", "hikps", 145},  {"liyuan", "LIYUAN", 147}, {"ZWSJ", "zwsj", 142},    {"STAR", "star", 146},
    {"DONGYANG", "dongyang", 153},
};
}  // namespace

int FileOutputTypeOfName(const char* name) {
    return lookup(kFileOutputs, sizeof kFileOutputs / sizeof kFileOutputs[0], name, -1);
}
int StreamOutputTypeOfName(const char* name) {
    return lookup(kStreamOutputs, sizeof kStreamOutputs / sizeof kStreamOutputs[0], name, -1);
}
// Unknown gives 0 here rather than -1, because 0 is itself a usable source type.
int SourceTypeOfName(const char* name) { return lookup(kSources, sizeof kSources / sizeof kSources[0], name, 0); }

}  // namespace FrameMorph
}  // namespace Tarvo
