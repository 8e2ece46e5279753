#include "platform/ProgramPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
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

TEST(ProgramPaths, DataFolders)
{
    const auto base = std::filesystem::temp_directory_path() / ("vqr-paths-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";

    ::setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
    EXPECT_EQ(userDataFolder(), (base / "xdg" / "VQRManager").string());
    EXPECT_TRUE(std::filesystem::is_directory(base / "xdg" / "VQRManager"));   // made when missing

    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("XDG_DATA_HOME", "", 1);   // empty: the home folder's share folder
    ::setenv("HOME", (base / "home").c_str(), 1);
    EXPECT_EQ(userDataFolder(), (base / "home" / ".local" / "share" / "VQRManager").string());
    for (const auto& made : {base / "xdg" / "VQRManager", base / "home" / ".local" / "share" / "VQRManager"}) {
        struct stat st{};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    // A data folder that is open to others is made private again.
    ::chmod((base / "home" / ".local" / "share" / "VQRManager").c_str(), 0777);
    EXPECT_FALSE(userDataFolder().empty());
    struct stat again{};
    ::stat((base / "home" / ".local" / "share" / "VQRManager").c_str(), &again);
    EXPECT_EQ(again.st_mode & 0777, 0700u);

    // No usable variable: no folder at all, never a shared one such as /tmp.
    struct Refused {
        const char* xdg;   // null: unset
        const char* home;
    };
    const Refused refused[] = {{nullptr, nullptr}, {"", ""}, {"relative/xdg", nullptr}, {nullptr, "relative"}};
    for (const auto& r : refused) {
        if (r.xdg) ::setenv("XDG_DATA_HOME", r.xdg, 1);
        else ::unsetenv("XDG_DATA_HOME");
        if (r.home) ::setenv("HOME", r.home, 1);
        else ::unsetenv("HOME");
        EXPECT_EQ(userDataFolder(), "") << (r.xdg ? r.xdg : "(unset)") << " " << (r.home ? r.home : "(unset)");
    }
    // A link planted where the folder belongs is refused.
    std::filesystem::create_directories(base / "elsewhere");
    std::filesystem::create_directories(base / "planted");
    std::filesystem::create_directory_symlink(base / "elsewhere", base / "planted" / "VQRManager");
    ::setenv("XDG_DATA_HOME", (base / "planted").c_str(), 1);
    EXPECT_EQ(userDataFolder(), "");

    if (oldXdg) ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    else ::unsetenv("HOME");

    EXPECT_TRUE(isWritableFolder(base.string() + "/xdg"));
    EXPECT_FALSE(isWritableFolder(base.string() + "/missing"));
    // The build folder is writable, so the program folder is the data folder.
    EXPECT_EQ(writableDataFolder(), programFolder());
    std::filesystem::remove_all(base);
}

// A folder for a part's files is looked for without making the user's data folder: that is
// made only for a caller that writes there now.
TEST(ProgramPaths, DataFolderForMakesNoFolderNobodyWritesInto)
{
    const auto base = std::filesystem::temp_directory_path() / ("vqr-datafor-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "own");
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
    const std::string user = (base / "xdg" / "VQRManager").string();

    EXPECT_EQ(userDataFolderPath(), user);
    struct Case {
        std::string own;
        std::string folder;
    };
    const Case cases[] = {
        {(base / "own").string(), (base / "own").string()},
        {(base / "own").string() + "/", (base / "own").string()},
        // Not there (nor writable): the program's folder, writable in the build.
        {(base / "missing").string() + "/", programFolder()},
        {"", programFolder()},
    };
    for (const Case& c : cases) {
        for (bool make : {false, true})
            EXPECT_EQ(dataFolderFor(c.own, make), c.folder) << c.own << " " << make;
    }
    EXPECT_FALSE(std::filesystem::exists(base / "xdg")) << "a folder nobody writes into was made";
    EXPECT_EQ(userDataFolder(), user);
    EXPECT_TRUE(std::filesystem::is_directory(user));

    if (oldXdg) ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(base);
}
