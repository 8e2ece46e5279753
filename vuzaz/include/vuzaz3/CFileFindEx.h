// CFileFind with plain member functions and the library's string type.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/flex_string.h"

namespace Tarvo {
namespace Vuzaz {

struct FileFindInternal;

class INFRACORE_EXPORT CFileFindEx {
public:
    CFileFindEx();
    ~CFileFindEx();
    CFileFindEx(const CFileFindEx&) = delete;
    CFileFindEx& operator=(const CFileFindEx&) = delete;

    bool findFile(const char* pattern);
    bool findNextFile();
    void close();
    unsigned int getLength();
    flex_string getFileName();
    flex_string getFilePath();
    bool isReadOnly();
    bool isDirectory();
    bool isHidden();
    bool isNormal();

private:
    FileFindInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
