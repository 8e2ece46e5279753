// Converts a media file on a worker thread, writing to a file or handing the output to a functor.
// An open call obtains an engine handle, startTransform launches the thread, and threadProc either
// polls an engine that parses the file itself or reads chunks and feeds them in. Both ways end in
// finishOutput on success or fail on an error. Progress and the first error are shared with the
// caller through atomics, and close stops the thread before it releases the handle.
#define FM_SOURCE_NAME "Src/component/FileToFile"
#include "component/FileToFile.h"

#include <cstring>
#include <new>
#include <vector>

#include "component/TypeNames.h"
#include "engine/FMAutoMutexLock.h"
#include "engine/FMTools.h"
#include "engine/StreamConvManager.h"
#include "vuzaz3/Error.h"

namespace Tarvo {
namespace FrameMorph {

Vuzaz::CVersion LibraryVersion();

// Gives null when memory runs out, instead of throwing.
IFileToFile* CFileToFile::CFactory::create(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) {
    return new (std::nothrow) CFileToFile(source, destination);
}

CFileToFile::CFileToFile(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination)
    : Vuzaz::CThread("FileToFileThread", 64, 0, 0) {
    m_sourceType = SourceTypeOfName(source.c_str());
    m_outputType = FileOutputTypeOfName(destination.c_str());
    CStreamConvManager::instance();
}

CFileToFile::~CFileToFile() {
    if (m_handle) {
        // The stop flag and the end of the thread must come before closeHandle, because threadProc
        // keeps using the handle. Unlike close, this path neither ends the input nor reports an
        // error.
        m_stop = true;
        stopWorker();
        CStreamConvManager::instance().closeHandle(m_handle);
        m_handle = 0;
    }
    m_source.close();
}

Vuzaz::CVersion CFileToFile::getVersion() { return LibraryVersion(); }

// Callers set m_stop first, so that threadProc leaves its loop. m_started makes a second call do
// nothing.
void CFileToFile::stopWorker() {
    if (m_started) {
        destroyThread();
        m_started = false;
    }
}

bool CFileToFile::openSource(const char* source) {
    // One conversion at a time: an open handle has to be closed before another source is taken.
    if (m_handle) return false;
    m_source.close();
    if (!m_source.open(source, 128)) return false;
    m_sourceSize = m_source.getLength();
    return true;
}

bool CFileToFile::open(const char* source, const char* destination) {
    if (!source || !destination) return false;
    if (!openSource(source)) return false;
    // The header reserve is read here, so setParam with "preheaderlen" has an effect only before
    // opening.
    int rc = CStreamConvManager::instance().openFileToFile(m_sourceType, m_outputType, destination, source, &m_handle,
                                                           m_headerReserve);
    if (rc != 0) {
        m_handle = 0;
        m_source.close();
        Vuzaz::setLastError(rc);
        return false;
    }
    return true;
}

bool CFileToFile::open(const char* source, const FrameMorphOutput& onOutput) {
    if (!source || onOutput.empty()) return false;
    if (!openSource(source)) return false;
    // Stored before the engine gets OutputCallback, so the functor is in place for the first
    // output.
    m_onOutput = onOutput;
    int rc = CStreamConvManager::instance().openFileToCallback(m_sourceType, m_outputType, source, OutputCallback, this,
                                                               &m_handle, m_headerReserve);
    if (rc != 0) {
        m_handle = 0;
        m_source.close();
        return false;
    }
    return true;
}

// Static so that the engine can call it; `user` carries the object. Each block reaches the functor
// with its position and origin under "fileoffset" and "offsettype".
void CFileToFile::OutputCallback(const void* data, uint32_t length, int64_t position, int64_t origin, void* user) {
    auto* self = static_cast<CFileToFile*>(user);
    if (!self || self->m_onOutput.empty()) return;
    FrameMorphInfoMap map;
    map[Vuzaz::flex_string("fileoffset")] = position;
    map[Vuzaz::flex_string("offsettype")] = origin;
    FrameMorphDataPtr bytes(new (std::nothrow) CFrameMorphDataImpl(static_cast<const char*>(data), length));
    if (!bytes) return;
    self->m_onOutput(map, bytes);
}

// Only notes the code; passNotice later hands it on from the worker thread. There is one slot, so
// a newer code replaces one not yet passed on, and 0 means none is waiting.
void CFileToFile::NoticeCallback(int32_t code, void* context) {
    if (auto* self = static_cast<CFileToFile*>(context)) self->m_notice = code;
}

bool CFileToFile::startTransform(const FrameMorphNotice& onNotice) {
    CFMAutoMutexLock lock(m_lock);
    if (!m_handle || m_started) return false;
    // The engine's notices are always taken, so that a failure can end the conversion;
    // they reach the caller only through a functor given here.
    m_onNotice = onNotice;
    CStreamConvManager::instance().setNoticeCallback(NoticeCallback, this, m_handle);
    // Both flags are reset before the thread exists, since threadProc tests m_stop straight away.
    // m_started stays set after the thread ends, so a second start is refused on the same handle.
    m_stop = false;
    m_done = false;
    if (!createThread()) return false;
    m_started = true;
    m_transformed = true;
    return true;
}

bool CFileToFile::getProcess(unsigned& percent) {
    percent = m_progress.load();
    // False only when the worker has ended with an error; while it is still running, the answer is
    // true even if an error is already stored.
    return !(m_done.load() && m_error.load() != 0);
}

void CFileToFile::fail(int code) {
    int expected = 0;
    // Stores the code only while m_error is 0, so the first failure is the one reported: 5
    // followed by FM_ERR_STOPPED stays 5.
    m_error.compare_exchange_strong(expected, code);
    // 100 stands for success alone, and close relies on that.
    if (m_progress.load() >= 100) m_progress = 99;
    FM_LOG(2, "conversion failed, code %d\n", m_error.load());
}

void CFileToFile::passNotice() {
    // Taking the code and clearing the slot in one step means a notice is passed on once and one
    // arriving meanwhile is not lost.
    const int code = m_notice.exchange(0);
    if (code && !m_onNotice.empty()) m_onNotice(code);
}

// Ends the input and decides the outcome. The file count is stored before the checks, so it is
// there after a failure too. Progress reaches 100 only if ending succeeded, the engine holds no
// error and at least one frame was converted.
void CFileToFile::finishOutput() {
    auto& engine = CStreamConvManager::instance();
    const int rc = engine.endInput(m_handle);
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        m_info[Vuzaz::flex_string("filecount")] = engine.getInfo(m_handle, "filecount");
    }
    passNotice();
    if (rc != 0) return fail(rc);
    if (int e = engine.getError(m_handle)) return fail(e);
    if (engine.getFramesConverted(m_handle) == 0) return fail(FM_ERR_NO_MEDIA);
    m_progress = 100;
}

void CFileToFile::threadProc() {
    auto& engine = CStreamConvManager::instance();
    if (!m_handle) {
        m_done = true;
        return;
    }
    int kind = 0;
    engine.getParseKind(m_handle, &kind);
    // For kind 2 the engine reads the file by itself and this thread only watches; for other kinds
    // the loop further down supplies the data.
    if (kind == 2) {
        if (engine.startFileParse(m_handle) != 0) {
            fail(FM_ERR_PARSE);
        } else {
            while (looping() && !m_stop) {
                if (int e = engine.getError(m_handle)) {
                    // The parser's deliveries stop with the first hard error.
                    engine.endInput(m_handle);
                    fail(e);
                    break;
                }
                int percent = 0;
                if (engine.getFileProgress(m_handle, &percent) != 0) {
                    engine.endInput(m_handle);
                    fail(FM_ERR_PARSE);
                    break;
                }
                if (percent >= 100) {
                    finishOutput();
                    break;
                }
                // Held within 0 to 99, as finishOutput alone may report 100 from this thread.
                m_progress = percent > 99 ? 99 : (percent < 0 ? 0 : static_cast<unsigned>(percent));
                fmSleep(10);
            }
        }
        m_done = true;
        return;
    }
    std::vector<uint8_t> chunk(kReadBytes);
    // A stop takes effect between chunks. It leaves m_error at 0 and progress below 100, which
    // close then recognises as an unfinished conversion.
    while (looping() && !m_stop) {
        if (!m_source.isOpen()) break;
        const int64_t n = m_source.read(chunk.data(), chunk.size());
        if (n < 0) {
            engine.endInput(m_handle);
            fail(FM_ERR_READ);
            break;
        }
        if (n == 0) {
            finishOutput();
            break;
        }
        const int rc = engine.inputData(m_handle, chunk.data(), static_cast<uint32_t>(n));
        if (m_sourceSize > 0) {
            // Position 3,000,000 in a source of 4,000,000 bytes gives 75. The end of the file
            // would give 100, so it is cut to 99 until finishOutput has checked the result.
            const unsigned percent = static_cast<unsigned>(static_cast<double>(m_source.getPosition()) * 100.0 /
                                                           static_cast<double>(m_sourceSize));
            m_progress = percent >= 100 ? 99 : percent;
        }
        passNotice();
        const int error = engine.getError(m_handle);
        // Of the return codes, 2, 7 and 14 end the conversion; others let it go on unless the
        // engine also holds an error.
        if (rc == 2 || rc == 7 || rc == 14 || error != 0) {
            engine.endInput(m_handle);
            // Asked again because ending the input may have raised a further notice.
            passNotice();
            fail(error ? error : rc);
            break;
        }
    }
    m_done = true;
}

// Order matters: the thread is stopped first, then the input ended, the results stored, and the
// handle and source closed. The stored results stay readable through getParam afterwards.
bool CFileToFile::close() {
    CFMAutoMutexLock lock(m_lock);
    if (!m_handle) return false;
    m_stop = true;
    stopWorker();
    auto& engine = CStreamConvManager::instance();
    // Skipped after a failure, to keep its code, and at 100, where finishOutput has already ended
    // the input.
    if (m_error.load() == 0 && m_progress.load() != 100) {
        // A conversion closed before its end is finished but reported as stopped; an
        // output never transformed holds no frame (17, and its file is removed).
        const int rc = engine.endInput(m_handle);
        // FM_ERR_NO_MEDIA is held back here because a started conversion counts as stopped even if
        // it has no frames yet. Without a start that code is reported, and an end without error
        // counts as success.
        if (rc != 0 && rc != FM_ERR_NO_MEDIA) fail(rc);
        else if (m_transformed) fail(FM_ERR_STOPPED);
        else if (rc != 0) fail(rc);
        else m_progress = 100;
    }
    {
        std::lock_guard<std::mutex> guard(m_infoLock);
        m_info[Vuzaz::flex_string("filecount")] = engine.getInfo(m_handle, "filecount");
        m_info[Vuzaz::flex_string("error")] = m_error.load();
    }
    engine.closeHandle(m_handle);
    m_handle = 0;
    m_source.close();
    const int error = m_error.load();
    if (error != 0) {
        Vuzaz::setLastError(error);
        return false;
    }
    return true;
}

// "convertmode" goes to the current handle, so it belongs after opening, while "preheaderlen" is
// only kept for the next open. Other names return false.
bool CFileToFile::setParam(const char* name, int64_t value) {
    if (!name) return false;
    if (std::strcmp(name, "convertmode") == 0) {
        if (value != 0 && value != 1) return false;
        // The value travels as two 32-bit halves; with just 0 and 1 allowed, the upper half is 0.
        CStreamConvManager::instance().setConvertMode(m_handle, static_cast<uint32_t>(value),
                                                      static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
        return true;
    }
    if (std::strcmp(name, "preheaderlen") == 0) {
        m_headerReserve = static_cast<int>(static_cast<uint32_t>(value));
        return true;
    }
    return false;
}

bool CFileToFile::getParam(const char* name, int64_t& value) {
    if (!name) return false;
    // The worker writes "filecount" into the same map, hence the lock. "error" is stored by close,
    // so it tells nothing while a conversion is running.
    std::lock_guard<std::mutex> guard(m_infoLock);
    value = m_info[Vuzaz::flex_string(name)];
    return true;
}

bool CFileToFile::setExtInfo(const char* name, const void* data, unsigned length) {
    if (!name || !data || length == 0) return false;
    int keyType;
    // Both AES names share key type 1; the AES-256 name selects 8. The key goes to the current
    // handle, so a source must be open first.
    if (!std::strcmp(name, "encryptkey_aes") || !std::strcmp(name, "encryptkey_aes_decrypt")) keyType = 1;
    else if (!std::strcmp(name, "encryptkey_aes256_decrypt")) keyType = 8;
    else return false;
    CStreamConvManager::instance().setKey(m_handle, keyType, data, length);
    return true;
}

bool CFileToFile::getbackup(FrameMorphDataPtr& data, FrameMorphInfoMap& info) {
    FW_BACKUP_INFO backup{};
    // The structure carries its own size, which has to be filled in before the engine sees it.
    backup.size = sizeof backup;
    int r = CStreamConvManager::instance().getBackupInfo(m_handle, &backup);
    // With nothing to hand over, `data` and `info` stay as the caller left them.
    if (r <= 0 || !backup.data || backup.length == 0) return false;
    m_snapshot.setBuffer(reinterpret_cast<const char*>(backup.data), backup.length);
    data = FrameMorphDataPtr(new (std::nothrow) CFrameMorphDataImpl(m_snapshot));
    info[Vuzaz::flex_string("seekpos")] = static_cast<int64_t>(backup.seek_pos);
    // Going through int32_t keeps the sign: 0xFFFFFFFF arrives in the map as -1.
    info[Vuzaz::flex_string("seektype")] = static_cast<int64_t>(static_cast<int32_t>(backup.seek_origin));
    return true;
}

}  // namespace FrameMorph
}  // namespace Tarvo
