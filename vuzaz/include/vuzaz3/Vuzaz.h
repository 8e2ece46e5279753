// The foundation core: strings, functors, locks, threads, timers, time, logging, errors,
// version records and files. The previous generation's global-namespace classes live under
// vuzaz3/legacy/ and are not included here.
#pragma once

#include "vuzaz3/flex_string.h"
#include "vuzaz3/TFunction.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/TGuard.h"
#include "vuzaz3/CRecursiveMutex.h"
#include "vuzaz3/CReadWriteMutex.h"
#include "vuzaz3/CSemaphore.h"
#include "vuzaz3/CThreadSpecific.h"
#include "vuzaz3/CThread.h"
#include "vuzaz3/CThreadLite.h"
#include "vuzaz3/CThreadManager.h"
#include "vuzaz3/SystemCall.h"
#include "vuzaz3/CTimer.h"
#include "vuzaz3/CTimerManager.h"
#include "vuzaz3/SystemTime.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/CVersion.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/LogFilter.h"
#include "vuzaz3/IFileSystem.h"
#include "vuzaz3/CFile.h"
#include "vuzaz3/CLfsFile.h"
#include "vuzaz3/CFileFind.h"
#include "vuzaz3/CFileFindEx.h"
