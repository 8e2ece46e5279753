/*
 * Searches a folder for entries that match a wildcard and exposes the current entry's name, size
 * and attributes. CFileFind and CFileFindEx both forward to a FileFindInternal of their own and
 * differ in the string type they return. findFile starts a search and already loads the first
 * match; findNextFile then replaces it with the next one, so callers read an entry before moving
 * on. A search stays open until close, a new findFile or the destructor ends it.
 */
#include "vuzaz3/CFileFind.h"

#include "vuzaz3/CFileFindEx.h"
#include "vuzaz3/IFileSystem.h"

#include <cstring>
#include <string>

namespace Tarvo {
namespace Vuzaz {

// State of one search. A handle of -1 means none is open, and any other handle is valid only with
// the fs that issued it. folder keeps its trailing '/'.
struct FileFindInternal {
    long handle = -1;
    FileInfo current;
    IFileSystem* fs = nullptr;
    std::string folder;

    FileFindInternal() : fs(FileDefaultOpt::instance()) { std::memset(&current, 0, sizeof(current)); }

    // Puts the folder in the name field before the file system is called; the default file system
    // replaces it with the bare entry name. Clearing the whole array and copying one byte less
    // than its size keeps the text terminated.
    void primeName()
    {
        std::memset(current.name, 0, sizeof(current.name));
        std::strncpy(current.name, folder.c_str(), sizeof(current.name) - 1);
    }

    bool findFile(const char* pattern)
    {
        // This must come before fs is replaced, since the old handle has to be closed by the file
        // system that gave it.
        close();
        if (pattern == nullptr) {
            return false;
        }
        const std::string p = pattern;
        const size_t slash = p.rfind('/');
        folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
        fs = chooseFileSystem(pattern);
        primeName();
        handle = fs->findfirst(pattern, &current);
        return handle != -1;
    }

    bool findNextFile()
    {
        // Without an open search there is nothing to continue.
        if (handle == -1) {
            return false;
        }
        primeName();
        return fs->findnext(handle, &current) != -1;
    }

    void close()
    {
        if (handle != -1) {
            fs->findclose(handle);
            handle = -1;
        }
    }

    std::string name() const
    {
        // strnlen stops at the end of the array even if a file system filled it without a
        // terminator.
        return std::string(current.name, strnlen(current.name, sizeof(current.name)));
    }
};

CFileFind::CFileFind() : m_internal(new FileFindInternal) {}
CFileFind::~CFileFind()
{
    // FileFindInternal has no destructor of its own, so the search must be closed before the
    // delete.
    m_internal->close();
    delete m_internal;
}
bool CFileFind::findFile(const char* pattern) { return m_internal->findFile(pattern); }
bool CFileFind::findNextFile() { return m_internal->findNextFile(); }
void CFileFind::close() { m_internal->close(); }
unsigned int CFileFind::getLength() { return unsigned(m_internal->current.size & 0xFFFFFFFFu); }
std::string CFileFind::getFileName() { return m_internal->name(); }
std::string CFileFind::getFilePath() { return m_internal->folder + m_internal->name(); }
bool CFileFind::isReadOnly() { return (m_internal->current.attributes & fileAttrReadOnly) != 0; }
bool CFileFind::isDirectory() { return (m_internal->current.attributes & fileAttrDirectory) != 0; }
bool CFileFind::isHidden() { return (m_internal->current.attributes & fileAttrHidden) != 0; }
// Normal means that none of the low 16 attribute bits is set; higher bits are ignored.
bool CFileFind::isNormal() { return (m_internal->current.attributes & 0xFFFFu) == 0; }

CFileFindEx::CFileFindEx() : m_internal(new FileFindInternal) {}
CFileFindEx::~CFileFindEx()
{
    m_internal->close();
    delete m_internal;
}
bool CFileFindEx::findFile(const char* pattern) { return m_internal->findFile(pattern); }
bool CFileFindEx::findNextFile() { return m_internal->findNextFile(); }
void CFileFindEx::close() { m_internal->close(); }
unsigned int CFileFindEx::getLength() { return unsigned(m_internal->current.size & 0xFFFFFFFFu); }
flex_string CFileFindEx::getFileName()
{
    const std::string n = m_internal->name();
    return flex_string(n.data(), n.size());
}
flex_string CFileFindEx::getFilePath()
{
    const std::string n = m_internal->folder + m_internal->name();
    return flex_string(n.data(), n.size());
}
bool CFileFindEx::isReadOnly() { return (m_internal->current.attributes & fileAttrReadOnly) != 0; }
bool CFileFindEx::isDirectory() { return (m_internal->current.attributes & fileAttrDirectory) != 0; }
bool CFileFindEx::isHidden() { return (m_internal->current.attributes & fileAttrHidden) != 0; }
bool CFileFindEx::isNormal() { return (m_internal->current.attributes & 0xFFFFu) == 0; }

} // namespace Vuzaz
} // namespace Tarvo
