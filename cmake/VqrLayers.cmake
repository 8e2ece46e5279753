# The order of the libraries, checked when the build is configured (the top README states it).
#
# Each library is a list of top-level folders; its public headers are in <folder>/include.
# A target belongs to the library of the folder it is defined in (a fuzz/ or bench/ folder
# "framesift_ivs" to the library of its prefix, framesift). A target may name, as a source
# or an include folder:
#   - anything in its own library's folders;
#   - the public include/ folder of a library it stands on (directly or through others);
#   - cmake/ and testsupport/ (the build's and the tests' own helpers).
# Anything else goes up the order, or into another library's private folders, and stops
# the configuration with the target, the folder and the rule it broke.

# Bottom to top: <library> <folders...> ON <the libraries it stands on...>.
set(VQR_LAYERS
  "platform platform ON"
  "avshared avshared ON"
  "vuzaz vuzaz ON platform"
  "netlog netlog ON platform"
  "linker linker ON platform netlog"
  "framesift framesift ON vuzaz"
  "framewrap framewrap ON framesift"
  "framemorph framemorph ON framewrap avshared"
  "klplay codecs play ON framewrap avshared"
  "standins standins ON klplay"
  "manager manager ON linker framemorph klplay standins")

# Reaches the order does not allow yet, each with why it is still there: <library> <path>.
# Remove an entry when its reach is gone; the check then keeps it gone.
set(VQR_LAYER_EXCEPTIONS
  # The playback library's SVAC decryption reads the parser's GM operation record, its
  # parser front the EFS path split, and the SVAC tests compare with the parser's internals.
  "klplay framesift/src"
  # The packager's round-trip tests read what it writes with the parser's internals.
  "framewrap framesift/src"
  # The converter reads MPEG audio frame headers with the parser's reader.
  "framemorph framesift/src"
  # The privacy-demix stand-in implements the playback library's companion interface.
  "standins play/Src"
  # The Opus stand-in implements the playback library's audio decoder interface.
  "standins codecs/audio/include")

# Per folder its library (_VQR_LIB_<folder>), per library what it stands on, directly or
# through others (_VQR_BELOW_<library>).
function(_vqr_layer_maps)
  foreach(_row ${VQR_LAYERS})
    string(REPLACE " " ";" _row "${_row}")
    list(POP_FRONT _row _lib)
    list(FIND _row ON _on)
    list(SUBLIST _row 0 ${_on} _folders)
    math(EXPR _first "${_on} + 1")
    set(_deps "")
    list(LENGTH _row _len)
    if(_first LESS _len)
      list(SUBLIST _row ${_first} -1 _deps)
    endif()
    foreach(_f ${_folders})
      set(_VQR_LIB_${_f} ${_lib} PARENT_SCOPE)
    endforeach()
    set(_below ${_deps})
    foreach(_d ${_deps})
      list(APPEND _below ${_VQR_BELOW_${_d}})
    endforeach()
    list(REMOVE_DUPLICATES _below)
    # Rows come bottom to top, so what a row stands on is known by then.
    set(_VQR_BELOW_${_lib} ${_below})
    set(_VQR_BELOW_${_lib} ${_below} PARENT_SCOPE)
  endforeach()
endfunction()

# The library of a path relative to the source root ("" for cmake/, testsupport/ and anything
# in no library; fuzz/framesift_ivs belongs to framesift), and whether the path is in its
# public include/ folder.
macro(_vqr_layer_of_path rel lib_out public_out)
  string(REGEX MATCH "^[^/]+" _top "${rel}")
  set(${public_out} FALSE)
  if(_top STREQUAL "fuzz" OR _top STREQUAL "bench")
    string(REGEX REPLACE "^[^/]+/?([^/_]*).*$" "\\1" _top "${rel}")
  elseif("${rel}" MATCHES "^[^/]+/include(/|$)")
    set(${public_out} TRUE)
  endif()
  set(${lib_out} "${_VQR_LIB_${_top}}")
endmacro()

function(_vqr_layer_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    _vqr_layer_targets(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} "${_targets}" PARENT_SCOPE)
endfunction()

function(vqr_check_layers)
  _vqr_layer_maps()
  _vqr_layer_targets(${CMAKE_SOURCE_DIR} _targets)
  set(_errors "")
  string(LENGTH "${CMAKE_SOURCE_DIR}/" _rootlen)
  foreach(_t ${_targets})
    get_target_property(_dir ${_t} SOURCE_DIR)
    file(RELATIVE_PATH _trel ${CMAKE_SOURCE_DIR} ${_dir})
    _vqr_layer_of_path("${_trel}" _tlib _unused)
    if(NOT _tlib)
      continue()
    endif()
    set(_paths "")
    get_target_property(_type ${_t} TYPE)
    set(_props INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SOURCES)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND _props SOURCES INCLUDE_DIRECTORIES)
    endif()
    foreach(_prop ${_props})
      get_target_property(_values ${_t} ${_prop})
      if(_values)
        list(APPEND _paths ${_values})
      endif()
    endforeach()
    foreach(_p ${_paths})
      # Generator expressions bring another target's own folders or objects: that target is
      # checked by itself.
      if(_p MATCHES "\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${_p}")
        set(_p "${_dir}/${_p}")
      endif()
      if(_p MATCHES "/\\.\\./")
        cmake_path(NORMAL_PATH _p)
      endif()
      string(FIND "${_p}" "${CMAKE_SOURCE_DIR}/" _at)
      string(FIND "${_p}" "${CMAKE_BINARY_DIR}/" _inbuild)
      if(NOT _at EQUAL 0 OR _inbuild EQUAL 0 OR _p STREQUAL CMAKE_BINARY_DIR)
        continue()
      endif()
      string(SUBSTRING "${_p}" ${_rootlen} -1 _rel)
      _vqr_layer_of_path("${_rel}" _plib _public)
      if(NOT _plib OR _plib STREQUAL _tlib)
        continue()
      endif()
      set(_excused FALSE)
      foreach(_e ${VQR_LAYER_EXCEPTIONS})
        string(REPLACE " " ";" _e "${_e}")
        list(GET _e 0 _elib)
        list(GET _e 1 _epath)
        if(_elib STREQUAL _tlib AND (_rel STREQUAL _epath OR _rel MATCHES "^${_epath}/"))
          set(_excused TRUE)
        endif()
      endforeach()
      if(_excused)
        continue()
      endif()
      if(NOT _plib IN_LIST _VQR_BELOW_${_tlib})
        string(APPEND _errors "  ${_t} (library ${_tlib}, ${_trel}) uses ${_rel}: ${_plib} is not below ${_tlib}\n")
      elseif(NOT _public)
        string(APPEND _errors "  ${_t} (library ${_tlib}, ${_trel}) uses ${_rel}: a private folder of ${_plib}; "
                              "only its include/ folder is open to the libraries above it\n")
      endif()
    endforeach()
  endforeach()
  if(_errors)
    message(FATAL_ERROR "Library order broken (the order: the top README, cmake/VqrLayers.cmake):\n${_errors}")
  endif()
endfunction()
