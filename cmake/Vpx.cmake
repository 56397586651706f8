# libvpx for mixed mode's region streams, as the one target deskcodec_vpx.
#
# The portable build uses the system's libvpx (Debian: libvpx-dev). The
# Windows module links a static libvpx built from Debian's source package:
# DESKCODEC_VPX_ROOT names the folder holding its include/ and lib/libvpx.a.
# A Windows build without it compiles platform/video_codec_absent.cpp
# instead: no stream can be made, so mixed mode codes every frame exactly and
# the decoder refuses packets with region streams.
add_library(deskcodec_vpx INTERFACE)
if(WIN32)
  set(DESKCODEC_VPX_ROOT ${CMAKE_BINARY_DIR}/vpx CACHE PATH "static libvpx (include/, lib/libvpx.a) for the Windows build")
  if(EXISTS ${DESKCODEC_VPX_ROOT}/include/vpx/vpx_encoder.h AND EXISTS ${DESKCODEC_VPX_ROOT}/lib/libvpx.a)
    set(DESKCODEC_HAVE_VPX ON)
    target_include_directories(deskcodec_vpx SYSTEM INTERFACE ${DESKCODEC_VPX_ROOT}/include)
    target_link_libraries(deskcodec_vpx INTERFACE ${DESKCODEC_VPX_ROOT}/lib/libvpx.a)
  else()
    set(DESKCODEC_HAVE_VPX OFF)
    message(STATUS "No static libvpx in ${DESKCODEC_VPX_ROOT}: mixed mode codes every frame exactly")
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VPX REQUIRED IMPORTED_TARGET vpx)
  set(DESKCODEC_HAVE_VPX ON)
  target_link_libraries(deskcodec_vpx INTERFACE PkgConfig::VPX)
endif()
