# vqr_audio_shared: the G.711 conversions and the AAC encoder, compiled once into a static
# PIC library that both the converter (framemorph) and the playback library (klplay) link.
# Included by both folders; the first one defines it.
if(TARGET vqr_audio_shared)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(VQR_AUDIO_SHARED_AV REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil)
add_library(vqr_audio_shared STATIC
  ${CMAKE_SOURCE_DIR}/codecs/audio/g711/g711.cpp
  ${CMAKE_SOURCE_DIR}/framemorph/Src/audio/AACEnc.cpp)
set_property(TARGET vqr_audio_shared PROPERTY POSITION_INDEPENDENT_CODE ON)
target_include_directories(vqr_audio_shared
  PUBLIC ${CMAKE_SOURCE_DIR}/codecs/audio/g711 ${CMAKE_SOURCE_DIR}/framemorph/Src/audio
  PRIVATE ${CMAKE_SOURCE_DIR}/framemorph/Src)
target_link_libraries(vqr_audio_shared PUBLIC PkgConfig::VQR_AUDIO_SHARED_AV)
