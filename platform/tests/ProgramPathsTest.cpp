#include "platform/ProgramPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vqr::platform;

TEST(ProgramPaths, ProgramFolderHoldsThisTest)
{
    auto folder = programFolder();
    EXPECT_TRUE(std::filesystem::exists(folder + "/platform_tests"));
}

TEST(ProgramPaths, WindowsRelativePathsResolveAgainstTheProgramFolder)
{
    const auto base = programFolder();
    struct Case { const char* in; std::string out; } cases[] = {
        {"./run_log/VQRManager.log", base + "/run_log/VQRManager.log"},
        {"/VQR/adb.exe", base + "/VQR/adb"},
        {"VQR\\adb.exe", base + "/VQR/adb"},
        {"Snapshot\\a.bmp", base + "/Snapshot/a.bmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(programRelativePath(c.in), c.out) << c.in;
}
