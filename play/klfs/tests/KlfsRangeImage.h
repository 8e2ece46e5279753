// Recorder disk images with recordings written one after another, shared by the tests of
// searches and lists over a time range.
#pragma once

#include "KlfsTestUtil.h"

#include <string>
#include <vector>

namespace klfs_test {

// One recording of a script: where and on which channel, how many pieces of 7001 bytes
// (one second apart), the seed of its bytes, and the seconds the clock moves on after it.
struct ScriptedRecording {
    int disk = 0;
    int part = 0;
    uint32_t channel = 0;
    size_t pieces = 20;
    uint32_t seed = 0;
    int gapAfter = 0;
};

// Fresh sparse images of kDiskBytes carrying the magic, formatted in recorder mode (one
// partition each), the script written in order; the disks are closed again at the end.
// `start` gets the clock's time before the first recording.
inline void make_recorded_images(const std::vector<std::string>& paths, const std::vector<ScriptedRecording>& script,
                                 kl_time* start = nullptr)
{
    for (const std::string& p : paths) {
        make_image(p, kDiskBytes);
        stamp_magic(p, 0);
    }
    ASSERT_EQ(recorder_init(paths), int(paths.size()));
    if (start) {
        kl_time_now(start);
    }
    for (const ScriptedRecording& r : script) {
        ASSERT_EQ(record(r.disk, r.part, r.channel, pattern(r.pieces * 7001, r.seed)), 0);
        g_now += r.gapAfter;
    }
    ide_close_all();
}

} // namespace klfs_test
