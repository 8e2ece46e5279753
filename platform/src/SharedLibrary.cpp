/*
 * Wraps dlopen, dlsym and dlclose in a movable owner of one library handle. A bare file name is
 * checked and joined to a folder, the resulting path is loaded, and symbols are then looked up in
 * the open handle; failures leave their text in error_. Two helpers work without the handle: one
 * builds a Linux library name, the other finds the module that holds an address.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vqr::platform {

SharedLibrary::~SharedLibrary()
{
    close();
}

// The source's handle becomes null, so its destructor does not unload the library that moved here.
SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    // Assigning to itself would otherwise close the very handle it is meant to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool SharedLibrary::open(const std::string& folder, const std::string& name)
{
    // The name must stay inside `folder`. A refused name still closes the library opened before,
    // as a failed load does.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        close();
        error_ = "not a plain library file name: \"" + name + "\"";
        return false;
    }
    // An empty folder becomes "./", so the joined path has the '/' that openFile insists on.
    std::string dir = folder.empty() ? "." : folder;
    if (dir.back() != '/') dir += '/';
    return openFile(dir + name);
}

bool SharedLibrary::openFile(const std::string& path)
{
    close();
    if (path.find('/') == std::string::npos) {
        // Without a '/', the loader would search the system's folders.
        error_ = "not a path: \"" + path + "\"";
        return false;
    }
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
    // the symbols out of libraries loaded later.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = why ? why : ("cannot load " + path);
        return false;
    }
    path_ = path;
    error_.clear();
    return true;
}

void* SharedLibrary::symbol(const char* name)
{
    if (!handle_) {
        error_ = "no library is open";
        return nullptr;
    }
    if (!name || !*name) {
        error_ = "no symbol name";
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(handle_, name);
    // A symbol's value may itself be null, so the error text cleared before the lookup decides,
    // not the pointer.
    if (const char* why = ::dlerror()) {
        error_ = why;
        return nullptr;
    }
    return p;
}

// May be called again when nothing is open. It leaves error_ alone, and pointers got from symbol
// must not be used afterwards.
void SharedLibrary::close()
{
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

// For example "bin\Codec.DLL" gives "libCodec.so". A name that already ends in ".so", in either
// case, loses only its folder and gets no "lib" prefix.
std::string SharedLibrary::linuxFileName(const std::string& windowsName)
{
    std::string base = windowsName;
    if (auto slash = base.find_last_of("/\\"); slash != std::string::npos) base.erase(0, slash + 1);
    auto endsWith = [&](const char* suffix) {
        std::string s(suffix);
        if (base.size() < s.size()) return false;
        for (size_t i = 0; i < s.size(); ++i) {
            char c = base[base.size() - s.size() + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != s[i]) return false;
        }
        return true;
    };
    if (endsWith(".dll")) base.resize(base.size() - 4);
    else if (endsWith(".so")) return base;
    if (base.rfind("lib", 0) != 0) base = "lib" + base;
    return base + ".so";
}

std::string SharedLibrary::modulePathOf(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0) return {};
    // The program itself may be listed under its argv[0] (relative, or empty).
    if (info.dli_fname && *info.dli_fname) {
        if (char* real = ::realpath(info.dli_fname, nullptr)) {
            std::string r(real);
            std::free(real);
            return r;
        }
    }
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

}  // namespace vqr::platform
