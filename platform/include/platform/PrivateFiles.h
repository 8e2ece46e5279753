#pragma once
// Folders and files that only the current user may read: trace logs, the recordings
// database, settings, crash reports and the program's temporary files.
//
// A private folder has mode 0700 and belongs to the current user; a private file has mode
// 0600. Nothing here follows a symbolic link planted where a private file or folder belongs.

#include <string>
#include <string_view>

namespace vqr::platform {

// Creates the folder (and its missing parents, each 0700) or checks the one in place: it
// must be a real folder (not a link) owned by the current user; group and other access is
// taken away. False with a reason in `error` otherwise.
bool makePrivateFolder(const std::string& path, std::string* error = nullptr);

// Creates the file empty with mode 0600 when missing, or makes the one in place 0600; a
// link, a non-regular file or one of another user is refused.
bool makePrivateFile(const std::string& path, std::string* error = nullptr);

// Writes `data` to a new private temporary file beside `path` and renames it over `path`:
// readers see the old or the whole new content, and a link at `path` is replaced, never
// followed.
bool writePrivateFile(const std::string& path, std::string_view data, std::string* error = nullptr);

}  // namespace vqr::platform
