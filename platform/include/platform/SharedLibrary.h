#pragma once
// Loading a companion library at run time from a known folder.
//
// A library is only ever loaded from an explicit folder: the name is joined to the folder
// and handed to the loader as a path, so the system's default search (LD_LIBRARY_PATH,
// the cache, the standard folders) is never consulted for it. The libraries it depends on
// are found the usual way, which for the suite's own libraries is their RPATH ($ORIGIN,
// their own folder first).

#include <string>

namespace vqr::platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads folder + "/" + name (symbols resolved now, kept local). `name` must be a plain
    // file name (no '/'); an empty folder means the current directory. A library already
    // open on this object is closed first. False on failure, with error() saying why.
    bool open(const std::string& folder, const std::string& name);

    // Loads the library at `path`, which must name a folder (contain a '/').
    bool openFile(const std::string& path);

    // The address of an exported symbol, or null (error() says why).
    void* symbol(const char* name);

    template <typename Function>
    Function function(const char* name)
    {
        return reinterpret_cast<Function>(symbol(name));
    }

    void close();
    bool isOpen() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // "d3dx.dll" -> "libd3dx.so", "libfoo.so" unchanged: the Linux file name for a
    // library that the Windows build named by its DLL.
    static std::string linuxFileName(const std::string& windowsName);

    // The path of the loaded module (program or library) that holds `address`, or empty.
    static std::string modulePathOf(const void* address);

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace vqr::platform
