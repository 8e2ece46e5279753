// Path helpers of the file layer: the kind of place a path names and the folders of a
// file about to be written.
#pragma once

namespace klplay {

enum SF_PATH_TYPE { kPathUnknown = 0, kPathLocal = 1, kPathEFS = 2, kPathRecorderDisk = 3 };

// "efs://" anywhere: EFS; "/mnt/ide" + disk letter + partition number + "/": a recorder
// disk; everything else (other paths under /mnt included) is local.
int GetPathType(const char* path);
// Two leading backslashes.
bool IsUNCPath(const char* path);
// Creates the missing folders on the path of a file (not the file name itself). 0 for a
// null or empty path, 1 otherwise (a UNC path creates nothing); a folder that cannot be
// made is not reported.
int CreateFileDirectory(const char* path);

} // namespace klplay
