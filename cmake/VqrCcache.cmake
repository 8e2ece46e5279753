# ccache when present. CCACHE_BASEDIR makes paths relative to the source root and
# CCACHE_NOHASHDIR keeps the build folder out of the hash, so a fresh clone in another
# folder hits the same cache.
find_program(VQR_CCACHE ccache)
if(VQR_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${VQR_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
