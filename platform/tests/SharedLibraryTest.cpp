#include "platform/SharedLibrary.h"
#include "platform/ProgramPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

// This file's own names, apart from the other test sources built with it.
namespace SharedLibraryTest_cpp {
using namespace vqr::platform;
namespace {
const char* kName = "libvqr_platform_testlib.so";
std::string testLibFolder()
{
    return programFolder() + "/platform-testlib";
}
}  // namespace

TEST(SharedLibrary, LoadsFromTheFolderAndFindsExportedSymbols)
{
    SharedLibrary lib;
    ASSERT_TRUE(lib.open(testLibFolder(), kName)) << lib.error();
    EXPECT_TRUE(lib.isOpen());
    EXPECT_EQ(lib.path(), testLibFolder() + "/" + kName);

    auto answer = lib.function<int (*)()>("vqrTestAnswer");
    ASSERT_NE(answer, nullptr) << lib.error();
    EXPECT_EQ(answer(), 42);
    auto* counter = static_cast<int*>(lib.symbol("vqrTestCounter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(*counter, 7);

    // The library knows its own file (as the Windows build asked for its module name).
    EXPECT_EQ(SharedLibrary::modulePathOf(reinterpret_cast<void*>(answer)),
              std::filesystem::canonical(lib.path()).string());

    EXPECT_EQ(lib.symbol("vqrTestHidden"), nullptr);
    EXPECT_EQ(lib.symbol("noSuchSymbol"), nullptr);
    EXPECT_NE(lib.error().find("noSuchSymbol"), std::string::npos) << lib.error();

    SharedLibrary moved = std::move(lib);
    EXPECT_FALSE(lib.isOpen());
    EXPECT_TRUE(moved.isOpen());
    EXPECT_NE(moved.symbol("vqrTestAnswer"), nullptr);
    moved.close();
    EXPECT_FALSE(moved.isOpen());
    EXPECT_EQ(moved.symbol("vqrTestAnswer"), nullptr);
}

TEST(SharedLibrary, NeverSearchesBeyondTheGivenFolder)
{
    struct Case { std::string folder, name; } cases[] = {
        {programFolder(), kName},                  // it is in a sub-folder, not here
        {"/nonexistent", "libc.so.6"},             // loaded and on the default path, but not there
        {testLibFolder(), "../platform-testlib/libvqr_platform_testlib.so"},   // no path in the name
        {testLibFolder(), ""},
        {testLibFolder(), ".."},
    };
    for (const auto& c : cases) {
        SharedLibrary lib;
        EXPECT_FALSE(lib.open(c.folder, c.name)) << c.folder << " " << c.name;
        EXPECT_FALSE(lib.isOpen());
        EXPECT_FALSE(lib.error().empty());
    }
    SharedLibrary lib;
    EXPECT_FALSE(lib.openFile("libc.so.6"));
    EXPECT_TRUE(lib.openFile(testLibFolder() + "/" + kName)) << lib.error();
    // A failed open closes what was open before.
    EXPECT_FALSE(lib.open("/nonexistent", kName));
    EXPECT_FALSE(lib.isOpen());
}

TEST(SharedLibrary, LinuxNamesForWindowsLibraryNames)
{
    struct Case { const char* in; const char* out; } cases[] = {
        {"d3dx.dll", "libd3dx.so"},
        {"FishEye.DLL", "libFishEye.so"},
        {"C:\\prog\\klplay.dll", "libklplay.so"},
        {"libfoo.so", "libfoo.so"},
        {"libbar.dll", "libbar.so"},
        {"plain", "libplain.so"},
    };
    for (const auto& c : cases) EXPECT_EQ(SharedLibrary::linuxFileName(c.in), c.out) << c.in;
}

TEST(SharedLibrary, ModulePathOfTheProgramItself)
{
    EXPECT_EQ(SharedLibrary::modulePathOf(reinterpret_cast<void*>(&programFolder)),
              std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(SharedLibrary::modulePathOf(nullptr), "");
}
}  // namespace SharedLibraryTest_cpp
