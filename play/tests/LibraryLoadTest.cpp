// The shared library as a host loads it: its log set-up from "PlayConfig.ini" beside it,
// its unload (no thread left behind) and its own copies of the foundation and parser
// next to the suite's shared ones.
#include "framesift/FrameSiftAPI.h"
#include "klplay/PlayAPI.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace LibraryLoadTest_cpp {
namespace {

std::string Work(const std::string& name)
{
    const std::string dir = std::string(KLPLAY_TEST_WORK) + "/" + name;
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

// A copy of the library in a folder of its own, so each load is a fresh one.
std::string CopyLibrary(const std::string& dir)
{
    const std::string target = dir + "/libklplay.so";
    std::system(("cp '" KLPLAY_LIBRARY_PATH "' '" + target + "'").c_str());
    return target;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

typedef decltype(&PLAY_GetFreePort) GetFreePortFn;
typedef decltype(&PLAY_SetPrintLogLevel) SetPrintLogLevelFn;
// The library's own types: a call through a pointer of another function type is undefined.
typedef decltype(&PLAY_SetStatisticCallBack) SetStatisticCallBackFn;
typedef decltype(&PLAY_GetSdkVersion) GetSdkVersionFn;
typedef decltype(&PLAY_OpenFile) OpenFileFn;

void NoStatistic(statistic_info*, void*) {}

// Loads, calls PLAY_GetFreePort once and unloads; returns the log text.
std::string LoadAndCall(const std::string& dir)
{
    const std::string lib = CopyLibrary(dir);
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (handle == nullptr) {
        return {};
    }
    auto getFreePort = reinterpret_cast<GetFreePortFn>(dlsym(handle, "PLAY_GetFreePort"));
    EXPECT_NE(getFreePort, nullptr);
    int port = 0;
    EXPECT_EQ(getFreePort(&port), 1);
    EXPECT_EQ(port, 101);   // a fresh library has every port free
    EXPECT_EQ(dlclose(handle), 0);
    return ReadFile(dir + "/vidcore.log");
}

TEST(LibraryLoadTest, EnterLinesAppearOnlyWithLogLevelFive)
{
    const std::string traced = Work("load-level5");
    std::ofstream(traced + "/PlayConfig.ini") << "[DEBUG]\nloglevel=5\n";
    const std::string log = LoadAndCall(traced);
    EXPECT_NE(log.find("Enter PLAY_GetFreePort"), std::string::npos) << log;
    EXPECT_NE(log.find("VIDCORE"), std::string::npos);
    EXPECT_NE(log.find("ModuleVersion is 3.42.2.43688"), std::string::npos);
    EXPECT_NE(log.find("FrameSiftAPI Version is 1.3.44.43028"), std::string::npos);

    const std::string quiet = Work("load-default");
    const std::string quietLog = LoadAndCall(quiet);
    EXPECT_EQ(quietLog.find("Enter"), std::string::npos) << quietLog;

    const std::string info = Work("load-level4");
    std::ofstream(info + "/PlayConfig.ini") << "[DEBUG]\nloglevel = 4\n";
    const std::string infoLog = LoadAndCall(info);
    EXPECT_EQ(infoLog.find("Enter"), std::string::npos);
    EXPECT_NE(infoLog.find("FrameWrapAPI Version is 1.3.33.42914"), std::string::npos);
}

TEST(LibraryLoadTest, UnloadingLeavesNoThreadBehind)
{
    const std::string dir = Work("load-threads");
    const std::string lib = CopyLibrary(dir);
    // Any helper thread of the runtime (a sanitizer's) exists before the count.
    std::thread([] {}).join();
    const int before = ThreadCount();
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto setStatistic = reinterpret_cast<SetStatisticCallBackFn>(dlsym(handle, "PLAY_SetStatisticCallBack"));
    ASSERT_NE(setStatistic, nullptr);
    ASSERT_EQ(setStatistic(3, &NoStatistic, nullptr), 1);   // starts the statistics thread
    EXPECT_GT(ThreadCount(), before);
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_EQ(ThreadCount(), before);
    // Really gone: not loaded any more.
    EXPECT_EQ(dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(LibraryLoadTest, ExportsOnlyPlayFunctions)
{
    const std::string dir = Work("load-exports");
    const std::string lib = CopyLibrary(dir);
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "PLAY_GetSdkVersion"), nullptr);
    EXPECT_NE(dlsym(handle, "PLAY_Play"), nullptr);
    EXPECT_NE(dlsym(handle, "PLAY_SpeechChange"), nullptr);
    for (const char* hidden : {"FS_CreateFrameSift", "FW_CreateHandle", "_ZN5Tarvo5Vuzaz16getPrintLogLevelEv",
                               "_ZN6klplay8g_PortMgrE"}) {
        EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
    }
    auto sdk = reinterpret_cast<GetSdkVersionFn>(dlsym(handle, "PLAY_GetSdkVersion"));
    EXPECT_EQ(sdk(), 34243688u);
    dlclose(handle);
    // No suite library among its dependencies.
    const std::string needed = dir + "/needed.txt";
    std::system(("readelf -d '" + lib + "' > '" + needed + "' 2>&1").c_str());
    const std::string text = ReadFile(needed);
    ASSERT_NE(text.find("NEEDED"), std::string::npos);
    for (const char* suite : {"infracore", "framesift", "framewrap", "framemorph", "VQR9Linker", "klnetsdk"}) {
        EXPECT_EQ(text.find(suite), std::string::npos) << suite;
    }
    // FFmpeg and WebRTC are opened on first use: loading the library maps none of them.
    for (const char* lazy : {"libavcodec", "libavutil", "libswscale", "libwebrtc"}) {
        EXPECT_EQ(text.find(lazy), std::string::npos) << lazy;
    }
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

constexpr const char* kReadOnlyChild = "VQR_LOAD_READ_ONLY_CHILD";

// Regression: loaded from a folder it cannot write into, the library made the user's data
// folder for its log even though the program's folder was writable. The log goes beside
// the program now, and no folder of the user's is made. The load runs in a child that sees
// the library's folder through a read-only mount (as root, every folder is writable).
TEST(LibraryLoadTest, ReadOnlyFolderLogsBesideTheProgramAndMakesNoUserFolder)
{
    if (const char* lib = std::getenv(kReadOnlyChild)) {
        // The child, in its own mount namespace.
        const std::string libDir = std::string(lib).substr(0, std::string(lib).rfind('/'));
        ASSERT_NE(::access(libDir.c_str(), W_OK), 0) << "the library's folder is writable";
        char exe[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
        const std::string program = std::string(exe).substr(0, std::string(exe).rfind('/'));
        const std::string log = program + "/vidcore.log";
        void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto getFreePort = reinterpret_cast<GetFreePortFn>(dlsym(handle, "PLAY_GetFreePort"));
        ASSERT_NE(getFreePort, nullptr);
        int port = 0;
        EXPECT_EQ(getFreePort(&port), 1);
        // A trace line of this run's own (its settings beside it ask for trace lines).
        const std::string marker = libDir + "/marker-" + std::to_string(::getpid()) + ".dav";
        auto openFile = reinterpret_cast<OpenFileFn>(dlsym(handle, "PLAY_OpenFile"));
        ASSERT_NE(openFile, nullptr);
        openFile(port, marker.c_str());
        EXPECT_EQ(dlclose(handle), 0);
        EXPECT_NE(ReadFile(log).find(marker), std::string::npos) << "no trace line in " << log;
        return;
    }
    const std::string dir = Work("load-read-only");
    const std::string libDir = dir + "/lib", home = dir + "/home", xdg = dir + "/xdg";
    ASSERT_EQ(std::system(("mkdir -p '" + libDir + "' '" + home + "' '" + xdg + "'").c_str()), 0);
    const std::string lib = CopyLibrary(libDir);
    std::ofstream(libDir + "/PlayConfig.ini") << "[DEBUG]\nloglevel=5\n";
    // The child's environment, made before the fork.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_DATA_HOME=", 0) != 0) {
            env.push_back(v);
        }
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_DATA_HOME=" + xdg);
    env.push_back(std::string(kReadOnlyChild) + "=" + lib);
    std::vector<char*> envp;
    for (std::string& v : env) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=LibraryLoadTest.ReadOnlyFolderLogsBesideTheProgramAndMakesNoUserFolder";
    char name[] = "klplay_tests";
    char* argv[] = {name, filter.data(), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(libDir.c_str(), libDir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, libDir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::_exit(77);
        }
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (its output is above)";
    EXPECT_FALSE(Exists(xdg + "/VQRManager"));
    EXPECT_FALSE(Exists(home + "/.local/share/VQRManager"));
}

#if defined(KLPLAY_FRAMESIFT_PATH) && defined(KLPLAY_INFRACORE_PATH)
typedef int (*GetLevelFn)();
typedef void (*SetLevelFn)(int);
typedef decltype(&FS_CreateFrameSift) CreateFrameSiftFn;
typedef decltype(&FS_Destroy) DestroyFn;

TEST(LibraryLoadTest, ItsCopiesStayApartFromTheSharedLibraries)
{
    void* infracore = dlopen(KLPLAY_INFRACORE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(infracore, nullptr) << dlerror();
    void* framesift = dlopen(KLPLAY_FRAMESIFT_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(framesift, nullptr) << dlerror();
    const std::string dir = Work("load-beside");
    const std::string lib = CopyLibrary(dir);
    void* klplay = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(klplay, nullptr) << dlerror();

    auto getLevel = reinterpret_cast<GetLevelFn>(dlsym(infracore, "_ZN5Tarvo5Vuzaz16getPrintLogLevelEv"));
    auto setLevel = reinterpret_cast<SetLevelFn>(dlsym(infracore, "_ZN5Tarvo5Vuzaz16setPrintLogLevelEi"));
    ASSERT_NE(getLevel, nullptr);
    ASSERT_NE(setLevel, nullptr);
    setLevel(2);
    auto playLevel = reinterpret_cast<SetPrintLogLevelFn>(dlsym(klplay, "PLAY_SetPrintLogLevel"));
    playLevel(5);
    // The playback library's level is its own.
    EXPECT_EQ(getLevel(), 2);
    auto getFreePort = reinterpret_cast<GetFreePortFn>(dlsym(klplay, "PLAY_GetFreePort"));
    int port = 0;
    ASSERT_EQ(getFreePort(&port), 1);
    // ... and so is its log file: the trace line went to vidcore.log beside it.
    EXPECT_NE(ReadFile(dir + "/vidcore.log").find("Enter PLAY_GetFreePort"), std::string::npos);

    // The parser's handles are the shared library's own.
    auto create = reinterpret_cast<CreateFrameSiftFn>(dlsym(framesift, "FS_CreateFrameSift"));
    auto destroy = reinterpret_cast<DestroyFn>(dlsym(framesift, "FS_Destroy"));
    ASSERT_NE(create, nullptr);
    const int handle = create(0);
    EXPECT_GE(handle, 1);
    EXPECT_EQ(destroy(handle), 0);
    EXPECT_EQ(dlsym(klplay, "FS_CreateFrameSift"), nullptr);

    EXPECT_EQ(dlclose(klplay), 0);
    dlclose(framesift);
    dlclose(infracore);
}
#endif

} // namespace
}  // namespace LibraryLoadTest_cpp
