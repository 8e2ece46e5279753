// Included (-include) before every foundation source that the shared library and the
// playback library's copy share (vuzaz/CMakeLists.txt). Those objects are compiled once for
// both, so they must not depend on VUZAZ_PLAY_BUILD: testing it here is an error. A source
// that starts to test it is compiled once per library after CMake runs again.
#pragma once
#pragma GCC poison VUZAZ_PLAY_BUILD
