// File object of the converters and the engine over the foundation's CLfsFile, with the
// library's five opening modes. Written files are unbuffered, so that a short write (a
// full disk, a size limit) shows in the result of the write that met it; a file-to-file
// conversion may gather its writes in a buffer instead (setWriteBuffer), whose failures
// show in the write, seek or close that flushes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vuzaz3/CLfsFile.h"

namespace Tarvo {
namespace FrameMorph {

class CFMFile {
public:
    // 0 read an existing file; 1 write, creating or truncating; 2 read and write an
    // existing file; 3 read and write, creating or truncating; 4 write, creating or
    // truncating. Any other mode leaves the file closed.
    static unsigned FlagsOfMode(int mode);

    CFMFile() = default;
    virtual ~CFMFile();
    CFMFile(const CFMFile&) = delete;
    CFMFile& operator=(const CFMFile&) = delete;

    bool open(const char* path, int mode);
    // Gathers writes into `bytes` of memory (0: none) for the files opened from now on.
    void setWriteBuffer(uint32_t bytes) { m_bufferSize = bytes; }
    // Writes out what is buffered; false when that failed.
    bool flush();
    // False when the file was open and what was still buffered could not be written.
    bool close();
    bool isOpen();
    int64_t read(void* buffer, uint64_t length);
    int64_t write(const void* buffer, uint64_t length);
    // Origin 0 from the start, 1 from the current position, 2 from the end. True when the
    // file is open and the position was reached.
    bool seek(int64_t offset, int origin);
    uint64_t getLength();
    uint64_t getPosition();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    Vuzaz::CLfsFile m_file;
    uint32_t m_bufferSize = 0;
    std::unique_ptr<uint8_t[]> m_buffer; // pending bytes, to go at the file's position
    uint32_t m_pending = 0;
};

}  // namespace FrameMorph
}  // namespace Tarvo
