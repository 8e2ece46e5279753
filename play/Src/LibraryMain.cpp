// What the library does when it is loaded and unloaded. The port table is built first
// (it puts the log into its initial state); then the load step hands the loader the
// library's own address, points the log at "vidcore.log" in the library's folder (or the
// user's data folder when that one is read-only), applies "PlayConfig.ini", turns the
// parser and packager copies into the playback build and starts the parser.
// At unload the play timer stops first, then file-end notices and the statistics thread
// end, the port table deletes the graphs, and the process-wide objects go last.
#include "Common/CLoadDependLibrary.h"
#include "Common/MessageDispatcher.h"
#include "Common/PlaySingleton.h"
#include "Common/SFLog.h"
#include "PlayMethod/CPlayTimer.h"
#include "StreamAnalyzer/CSFFrameSift.h"
#include "GmParserOperations.h"
#include "Tools/FSBuildMode.h"
#include "Tools/FSGmOperations.h"
#include "platform/IniFile.h"
#include "platform/ProgramPaths.h"
#include "portmanager/CPortMgr.h"
#include "vuzaz3/LogFilter.h"

#include <cstdlib>
#include <cstring>
#include <string>

// The packager copy's switch (its sources are not on this library's include path).
namespace Tarvo {
namespace FrameWrap {
void SetPlaybackBuild(bool on);
}
} // namespace Tarvo

namespace klplay {

namespace {

// Runs after everything else at unload.
struct LibraryFinal {
    ~LibraryFinal() { DestroyPlaySingletons(); }
};

std::string libraryFolder()
{
    char folder[1024];
    CSFSystem::SFGetModulePath(reinterpret_cast<const void*>(&libraryFolder), folder, sizeof(folder));
    return folder;
}

struct LibraryLoad {
    LibraryLoad()
    {
        CLoadDependLibrary::SetModuleHandle(reinterpret_cast<const void*>(&libraryFolder));
        const std::string folder = libraryFolder();
        // The log goes beside the library, else beside the program, else into the user's
        // data folder (made here: the load writes its first lines at once). None without
        // any of them, never a file at the root.
        const std::string logFolder = vqr::platform::dataFolderFor(folder, true);
        std::string logPath = logFolder.empty() ? std::string() : logFolder + "/vidcore.log";
        char pathOption[] = "-logpath";
        char sizeOption[] = "-logsize";
        char sizeValue[] = "51200";
        char* pathArgs[] = {pathOption, logPath.data()};
        if (!logPath.empty()) {
            Tarvo::Vuzaz::setLogFilter(2, pathArgs);
        }
        char* sizeArgs[] = {sizeOption, sizeValue};
        Tarvo::Vuzaz::setLogFilter(2, sizeArgs);
        const std::string level = vqr::platform::IniFile::read(folder + "PlayConfig.ini", "DEBUG", "loglevel", "");
        if (!level.empty()) {
            Tarvo::Vuzaz::setPrintLogLevel(std::atoi(level.substr(0, 63).c_str()));
        }
        SF_LOG(4, "ModuleVersion is %s\n", "3.42.2.43688");
        SF_LOG(4, "FrameWrapAPI Version is %s\n", "1.3.33.42914");
        SF_LOG(4, "FrameSiftAPI Version is %s\n", "1.3.44.43028");
        // This library's copies of the parser and packager work as its own build of them.
        Tarvo::FrameSift::SetPlaybackBuild(true);
        // GM frames are decrypted and verified with this library's cryptography tables.
        Tarvo::FrameSift::SetGmOperations(GmParserOperations());
        Tarvo::FrameWrap::SetPlaybackBuild(true);
        CSFFrameSift::Startup();
    }
    ~LibraryLoad()
    {
        CPlayTimer::Instance()->Shutdown();
        g_PortMgr.JoinFileEndNotices();
        MessageDispatcher::Shutdown();
    }
};

} // namespace

// Construction in this order; destruction in the reverse.
LibraryFinal g_libraryFinal;
CPortMgr g_PortMgr;
LibraryLoad g_libraryLoad;

} // namespace klplay
