# Compiler flags shared by all our code.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-Wall -Wextra)
# Our 32-bit records are laid out with explicit packing; the address of a packed member
# is never taken for an unaligned access.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-address-of-packed-member>)

if(VQR_SANITIZE AND VQR_TSAN)
  message(FATAL_ERROR "VQR_SANITIZE and VQR_TSAN cannot be combined")
endif()
if(VQR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VQR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Shared libraries are linked with every symbol resolved, except where clang's sanitizer
# runtimes (linked into executables only) leave theirs to the program.
set(VQR_NO_UNDEFINED -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VQR_FUZZ OR VQR_SANITIZE OR VQR_TSAN))
  set(VQR_NO_UNDEFINED "")
endif()
if(VQR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VQR_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Undefined behaviour stops the fuzzer as a crash does (an input that triggers it is kept).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
