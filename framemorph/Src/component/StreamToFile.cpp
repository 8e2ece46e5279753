/*
 * Turns pushed stream bytes into one output through an engine handle. The constructor maps the
 * type names to numbers, one of the two open calls obtains the handle, put feeds it, and close
 * ends the input, reads the result and gives the handle back. Output goes to a path known to the
 * engine, or returns through OutputCallback to the caller's functor. A handle of 0 means not open,
 * and most calls test it first.
 */
#include "component/StreamToFile.h"

#include <cstring>
#include <new>

#include "component/TypeNames.h"
#include "engine/StreamConvManager.h"
#include "vuzaz3/Error.h"

namespace Tarvo {
namespace FrameMorph {

Vuzaz::CVersion LibraryVersion();

// Gives null when the object cannot be allocated. Unknown names still yield an object, with source
// type 0 or output type -1, which are first handed to the engine in open.
IStreamToFile* CStreamToFile::CFactory::create(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) {
    return new (std::nothrow) CStreamToFile(source, destination);
}

CStreamToFile::CStreamToFile(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) {
    m_sourceType = SourceTypeOfName(source.c_str());
    m_outputType = FileOutputTypeOfName(destination.c_str());
}

// Frees the handle without endInput or an error check, so a caller that needs the outcome has to
// call close first.
CStreamToFile::~CStreamToFile() {
    if (m_handle) CStreamConvManager::instance().closeHandle(m_handle);
}

Vuzaz::CVersion CStreamToFile::getVersion() { return LibraryVersion(); }

// The engine takes a plain function, so the object travels as the user pointer given in open.
// Position and origin go into the map because a piece need not follow the one before it.
void CStreamToFile::OutputCallback(const void* data, uint32_t length, int64_t position, int64_t origin, void* user) {
    auto* self = static_cast<CStreamToFile*>(user);
    if (!self || self->m_onOutput.empty()) return;
    FrameMorphInfoMap map;
    map[Vuzaz::flex_string("fileoffset")] = position;
    map[Vuzaz::flex_string("offsettype")] = origin;
    FrameMorphDataPtr bytes(new (std::nothrow) CFrameMorphDataImpl(static_cast<const char*>(data), length));
    if (bytes) self->m_onOutput(map, bytes);
}

// Keeps only the newest code; put delivers it once inputData has returned.
void CStreamToFile::NoticeCallback(int32_t code, void* context) {
    if (auto* self = static_cast<CStreamToFile*>(context)) self->m_notice = code;
}

bool CStreamToFile::open(const FrameMorphOutput& onOutput) {
    if (onOutput.empty() || m_handle) return false;
    // Stored before the engine is opened, so output arriving during that call already finds the
    // functor.
    m_onOutput = onOutput;
    int rc = CStreamConvManager::instance().openStreamToCallback(m_sourceType, m_outputType, OutputCallback, this,
                                                                 &m_handle, m_headerReserve);
    if (rc != 0) {
        m_handle = 0;
        Vuzaz::setLastError(rc);
        return false;
    }
    // Registers a functor that was set before open; setExceptionProc does the registering itself
    // when the handle already exists, so either order works.
    if (!m_onNotice.empty()) CStreamConvManager::instance().setNoticeCallback(NoticeCallback, this, m_handle);
    return true;
}

bool CStreamToFile::open(const char* destination) {
    if (!destination || m_handle) return false;
    int rc = CStreamConvManager::instance().openStreamToFile(m_sourceType, m_outputType, destination, &m_handle,
                                                             m_headerReserve);
    if (rc != 0) {
        m_handle = 0;
        Vuzaz::setLastError(rc);
        return false;
    }
    if (!m_onNotice.empty()) CStreamConvManager::instance().setNoticeCallback(NoticeCallback, this, m_handle);
    return true;
}

bool CStreamToFile::put(const void* data, unsigned length) {
    if (!data || length == 0 || !m_handle) return false;
    int rc = CStreamConvManager::instance().inputData(m_handle, data, length);
    if (!m_onNotice.empty() && m_notice != 0) {
        const int code = m_notice;
        // Cleared before the functor runs, so a code stored during that call is kept for the next
        // put.
        m_notice = 0;
        m_onNotice(code);
    }
    if (rc != 0) {
        Vuzaz::setLastError(rc);
        return false;
    }
    return true;
}

bool CStreamToFile::close() {
    if (!m_handle) return true;
    auto& engine = CStreamConvManager::instance();
    // endInput, getInfo and getError all need the live handle, so closeHandle comes last. A
    // nonzero endInput result takes precedence: with rc 0 and a getError of 7, the last error
    // becomes 7 and close returns false.
    const int rc = engine.endInput(m_handle);
    m_params[Vuzaz::flex_string("filecount")] = engine.getInfo(m_handle, "filecount");
    const int error = rc != 0 ? rc : engine.getError(m_handle);
    engine.closeHandle(m_handle);
    m_handle = 0;
    if (error != 0) {
        // The output is incomplete: the caller must not take it for a finished file.
        Vuzaz::setLastError(error);
        return false;
    }
    return true;
}

bool CStreamToFile::setParam(const char* name, int64_t value) {
    if (!name) return false;
    auto& engine = CStreamConvManager::instance();
    if (!std::strcmp(name, "convertmode")) {
        if (value != 0 && value != 1) return false;
        engine.setConvertMode(m_handle, static_cast<uint32_t>(value), 0);
        return true;
    }
    if (!std::strcmp(name, "preheaderlen")) {
        // Only stored here; the next open passes it to the engine.
        m_headerReserve = static_cast<int>(value);
        return true;
    }
    engine.setNamedParam(m_handle, name, value);
    return true;
}

bool CStreamToFile::getbackup(FrameMorphDataPtr& data, FrameMorphInfoMap& info) {
    // The backup data belongs to the open handle, so it must be fetched before close.
    if (!m_handle) return false;
    FW_BACKUP_INFO backup{};
    backup.size = sizeof backup;
    int r = CStreamConvManager::instance().getBackupInfo(m_handle, &backup);
    if (r <= 0 || !backup.data || backup.length == 0) return false;
    m_backup.setBuffer(reinterpret_cast<const char*>(backup.data), backup.length);
    data = FrameMorphDataPtr(new (std::nothrow) CFrameMorphDataImpl(m_backup));
    info[Vuzaz::flex_string("seekpos")] = static_cast<int64_t>(backup.seek_pos);
    info[Vuzaz::flex_string("seektype")] = static_cast<int64_t>(backup.seek_origin);
    return true;
}

bool CStreamToFile::setExtInfo(const char* name, const void* data, unsigned length) {
    if (!name || !data || length == 0) return false;
    int keyType;
    // Both names select key type 1. Names outside the three known ones are refused, whereas
    // CStreamToStream forwards them as named data.
    if (!std::strcmp(name, "encryptkey_aes") || !std::strcmp(name, "encryptkey_aes_decrypt")) keyType = 1;
    else if (!std::strcmp(name, "encryptkey_aes256_decrypt")) keyType = 8;
    else return false;
    CStreamConvManager::instance().setKey(m_handle, keyType, data, length);
    return true;
}

bool CStreamToFile::getParam(const char* name, int64_t& value) {
    if (!name) return false;
    // The map is filled by close alone, with "filecount". Values given to setParam are not found
    // here and read as 0, still with a true result.
    auto it = m_params.find(Vuzaz::flex_string(name));
    value = it == m_params.end() ? 0 : it->second;
    return true;
}

bool CStreamToFile::setExceptionProc(const FrameMorphNotice& onNotice) {
    if (onNotice.empty()) return false;
    m_onNotice = onNotice;
    if (m_handle) CStreamConvManager::instance().setNoticeCallback(NoticeCallback, this, m_handle);
    return true;
}

}  // namespace FrameMorph
}  // namespace Tarvo
