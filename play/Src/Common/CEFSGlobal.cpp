/*
 * Loads the EFS access library when the single instance is first asked for, and binds its
 * functions to member pointers by name. A failure is logged and not retried, since the constructor
 * runs once.
 */
#include "Common/CEFSGlobal.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"
#include "Tools/EfsFile.h"

#include <type_traits>

namespace klplay {

CEFSGlobal& CEFSGlobal::Instance()
{
    static CEFSGlobal instance;
    return instance;
}

CEFSGlobal::CEFSGlobal()
{
    void* module = CLoadDependLibrary::LoadLibrary(Tarvo::FrameSift::kEfsAccessLibrary);
    if (module == nullptr) {
        SF_LOG(2, "Load library %s fail\n", Tarvo::FrameSift::kEfsAccessLibrary);
        return;
    }
    int found = 0;
    auto bind = [&](auto& fn, const char* name) {
        // The cast takes its type from the pointer being filled, so that declaration must match
        // the library's function.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(CSFSystem::SFGetProcAddress(module, name));
        found += fn != nullptr;
    };
    bind(efsGetLastError, "efsGetLastError");
    bind(isEFSHandleValid, "isEFSHandleValid");
    bind(isEFSFileHandleValid, "isEFSFileHandleValid");
    bind(efsCreate, "efsCreate");
    bind(efsClose, "efsClose");
    bind(efsOpenFile, "efsOpenFile");
    bind(efsCloseFile, "efsCloseFile");
    bind(efsRead, "efsRead");
    bind(efsSeek, "efsSeek");
    bind(efsGetFileStat, "efsGetFileStat");
    // All ten must be found. Otherwise those that were found stay set, so m_loaded is the thing to
    // test.
    if (found == 10) {
        SF_LOG(4, "Load symbol success\n");
        m_loaded = true;
    } else {
        SF_LOG(2, "Load symbol fail\n");
    }
}

} // namespace klplay
