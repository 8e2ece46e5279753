// Enumerates the entries matching a search pattern ("dir/*", "dir/*.log") through the file
// system chosen for the pattern.
#pragma once

#include "infracore_export.h"

#include <string>

namespace Tarvo {
namespace Vuzaz {

struct FileFindInternal;

class INFRACORE_EXPORT CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    virtual bool findFile(const char* pattern);
    virtual bool findNextFile();
    virtual void close();
    virtual unsigned int getLength();
    virtual std::string getFileName();
    virtual std::string getFilePath();
    virtual bool isReadOnly();
    virtual bool isDirectory();
    virtual bool isHidden();
    virtual bool isNormal();

private:
    FileFindInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
