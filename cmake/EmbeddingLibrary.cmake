# The embedding library as people link it: libdeskcodec.so, the C interface
# of <deskcodec/deskcodec.h> and nothing else (api/deskcodec.map), with the
# SONAME libdeskcodec.so.<major>; the static libdeskcodec.a beside it is
# deskcodec_core. The Windows build ships the codec module only.
if(NOT WIN32)
  add_library(deskcodec_shared SHARED $<TARGET_OBJECTS:deskcodec_codec> $<TARGET_OBJECTS:deskcodec_platform>)
  target_include_directories(deskcodec_shared PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:include>)
  # Everything it uses stays inside: a program links the library alone.
  target_link_libraries(deskcodec_shared PRIVATE PkgConfig::TURBOJPEG Threads::Threads deskcodec_zstd deskcodec_vpx)
  target_link_options(deskcodec_shared PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/api/deskcodec.map -Wl,--no-undefined)
  set_target_properties(deskcodec_shared PROPERTIES
    OUTPUT_NAME deskcodec
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/api/deskcodec.map)
endif()
