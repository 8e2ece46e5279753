#pragma once
// The disk functions of a copy of the playback library loaded from a folder of its own.
// Kept out of the test files so that the memory the copy keeps for the process's life
// (and loses when it is unloaded) is reached through this file's frames only: the leak
// checker's entry for it names this file, and no other test's leak can match it.
#include <string>

struct LibraryCopyDisks {
    std::string error; // empty once the copy loaded and both functions were found
    int init = -1;     // PLAY_InitDisk
    int query = -1;    // PLAY_QueryFileList over every channel and time
    int count = -1;    // the recordings it listed
    int closed = -1;   // dlclose

    // Loads `library`, initialises its disks, lists every recording and unloads it again.
    static LibraryCopyDisks Query(const std::string& library);
};
