// Default bodies of the component interfaces, the factories and the library initialiser.
#include <new>

#include "component/FileToFile.h"
#include "component/StreamToFile.h"
#include "component/StreamToStream.h"
#include "vuzaz3/Error.h"

namespace Tarvo {
namespace FrameMorph {

namespace {
// Left as the last error by every default body below, so a caller can tell a call its component
// does not implement from one that ran and failed.
constexpr int kNotProvided = 0x10030010;
bool notProvided() {
    Vuzaz::setLastError(kNotProvided);
    return false;
}
}  // namespace

// CStreamToFile and CStreamToStream return this from getVersion, and their source files declare it
// themselves, so a changed signature must be carried there. The numbers 1, 3, 31 and 38871 are
// repeated as text in GetFrameMorphComponentLibraryVersion and have to change together.
Vuzaz::CVersion LibraryVersion() { return Vuzaz::CVersion("FrameMorph", 1, 3, 31, "38871", "Mar 15 2019"); }

// A derived destructor calls its base destructor even when that does nothing, so these bodies must
// exist for the components to link.
IFrameMorphData::~IFrameMorphData() = default;
IFileToFile::~IFileToFile() = default;
IStreamToFile::~IStreamToFile() = default;
IStreamToStream::~IStreamToStream() = default;

// Reached only when a derived class leaves a method out or calls the base version by name;
// CFileToFile overrides all nine. Output arguments are not written, so after a default getProcess
// the caller's percent is whatever it was before.
bool IFileToFile::open(const char*, const FrameMorphOutput&) { return notProvided(); }
bool IFileToFile::open(const char*, const char*) { return notProvided(); }
bool IFileToFile::startTransform(const FrameMorphNotice&) { return notProvided(); }
bool IFileToFile::getProcess(unsigned&) { return notProvided(); }
bool IFileToFile::close() { return notProvided(); }
bool IFileToFile::setParam(const char*, int64_t) { return notProvided(); }
bool IFileToFile::getbackup(FrameMorphDataPtr&, FrameMorphInfoMap&) { return notProvided(); }
bool IFileToFile::setExtInfo(const char*, const void*, unsigned) { return notProvided(); }
bool IFileToFile::getParam(const char*, int64_t&) { return notProvided(); }

// CStreamToFile overrides these nine too. Another implementation can leave out calls it has no use
// for, such as setExceptionProc, without writing a stub.
bool IStreamToFile::open(const FrameMorphOutput&) { return notProvided(); }
bool IStreamToFile::open(const char*) { return notProvided(); }
bool IStreamToFile::put(const void*, unsigned) { return notProvided(); }
bool IStreamToFile::close() { return notProvided(); }
bool IStreamToFile::setParam(const char*, int64_t) { return notProvided(); }
bool IStreamToFile::getbackup(FrameMorphDataPtr&, FrameMorphInfoMap&) { return notProvided(); }
bool IStreamToFile::setExtInfo(const char*, const void*, unsigned) { return notProvided(); }
bool IStreamToFile::getParam(const char*, int64_t&) { return notProvided(); }
bool IStreamToFile::setExceptionProc(const FrameMorphNotice&) { return notProvided(); }

// A default get or getOneFrame leaves the data pointer untouched, so the false must be checked
// before the pointer is used.
bool IStreamToStream::put(const void*, unsigned) { return notProvided(); }
bool IStreamToStream::get(FrameMorphDataPtr&) { return notProvided(); }
bool IStreamToStream::setParam(const char*, int64_t) { return notProvided(); }
bool IStreamToStream::setExtInfo(const char*, const void*, unsigned) { return notProvided(); }
bool IStreamToStream::putOneFrame(const void*, unsigned) { return notProvided(); }
bool IStreamToStream::getOneFrame(FrameMorphDataPtr&, FrameMorphInfoMap&) { return notProvided(); }
bool IStreamToStream::getParam(const char*, int64_t&) { return notProvided(); }
bool IStreamToStream::getExtInfo(const char*, void*, unsigned&) { return notProvided(); }
bool IStreamToStream::SetDataCallBack(const FrameMorphFrameOutput&) { return notProvided(); }

// Generates rev_func1 to rev_func22 for one interface. None of the three component classes
// overrides them, so a call ends here with false and the not-provided code.
#define FM_REV(cls)                                                                                      \
    bool cls::rev_func22() { return notProvided(); }                                                     \
    bool cls::rev_func21() { return notProvided(); }                                                     \
    bool cls::rev_func20() { return notProvided(); }                                                     \
    bool cls::rev_func19() { return notProvided(); }                                                     \
    bool cls::rev_func18() { return notProvided(); }                                                     \
    bool cls::rev_func17() { return notProvided(); }                                                     \
    bool cls::rev_func16() { return notProvided(); }                                                     \
    bool cls::rev_func15() { return notProvided(); }                                                     \
    bool cls::rev_func14() { return notProvided(); }                                                     \
    bool cls::rev_func13() { return notProvided(); }                                                     \
    bool cls::rev_func12() { return notProvided(); }                                                     \
    bool cls::rev_func11() { return notProvided(); }                                                     \
    bool cls::rev_func10() { return notProvided(); }                                                     \
    bool cls::rev_func9() { return notProvided(); }                                                      \
    bool cls::rev_func8() { return notProvided(); }                                                      \
    bool cls::rev_func7() { return notProvided(); }                                                      \
    bool cls::rev_func6() { return notProvided(); }                                                      \
    bool cls::rev_func5() { return notProvided(); }                                                      \
    bool cls::rev_func4() { return notProvided(); }                                                      \
    bool cls::rev_func3() { return notProvided(); }                                                      \
    bool cls::rev_func2() { return notProvided(); }                                                      \
    bool cls::rev_func1() { return notProvided(); }
// No semicolon follows, because each expansion already ends with a complete function body.
FM_REV(IFileToFile)
FM_REV(IStreamToFile)
FM_REV(IStreamToStream)
#undef FM_REV

}  // namespace FrameMorph
}  // namespace Tarvo

extern "C" void initFrameMorphComponentLibrary() {
    // Each constructor registers its factory under the interface id. Function statics are built
    // once, on the first call, and destroyed at program exit in reverse order, where their
    // destructors unregister them; a later call repeats only the printing and the error texts.
    static Tarvo::FrameMorph::CStreamToStream::CFactory streamToStream;
    static Tarvo::FrameMorph::CStreamToFile::CFactory streamToFile;
    static Tarvo::FrameMorph::CFileToFile::CFactory fileToFile;
    Tarvo::FrameMorph::LibraryVersion().print();
    using Tarvo::Vuzaz::flex_string;
    // Both stream components pass nonzero engine codes to setLastError unchanged, so the texts are
    // keyed by those numbers. The hex escape stops at the t because t is not a hex digit; a letter
    // from a to f there would be read as part of the escape.
    Tarvo::Vuzaz::setErrorMessage(1, flex_string("Can\xA1\xAFt Create Handle, seriously"));
    Tarvo::Vuzaz::setErrorMessage(5, flex_string("Can\xA1\xAFt Open File, seriously"));
    Tarvo::Vuzaz::setErrorMessage(4, flex_string("Input Param Error, normal"));
    Tarvo::Vuzaz::setErrorMessage(12, flex_string("Can\xA1\xAFt Get Packet, skip"));
}

// Returns a string literal, so the caller must not free or modify it.
extern "C" const char* GetFrameMorphComponentLibraryVersion() { return "1.3.31.38871"; }
