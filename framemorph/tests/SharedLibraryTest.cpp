// The shared library as the desktop program loads it.
#include <gtest/gtest.h>

#include "FmTestSupport.h"

// FFmpeg is opened when the first sound is encoded: loading the library maps none of it.
TEST(SharedLibrary, NamesNoFfmpegLibrary) {
    std::string command = "readelf -d '";
    command.append(FM_SHARED_LIBRARY).append("'");
    int status = 0;
    const std::string needed = fmtest::run(command, &status);
    if (status == 127) GTEST_SKIP() << "readelf is missing";
    ASSERT_EQ(status, 0) << needed;
    ASSERT_NE(needed.find("libframesift"), std::string::npos) << needed;
    for (const char* lazy : {"libavcodec", "libavutil", "libswresample"}) {
        EXPECT_EQ(needed.find(lazy), std::string::npos) << lazy;
    }
}
