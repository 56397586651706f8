# libvpx (VP9) for the codec, as the one target deskcodec_vpx.
#
# The portable build uses the system's libvpx (Debian: libvpx-dev). The
# Windows module must import only system DLLs, so the cross build links a
# static libvpx cross-built from Debian's source package: fetched by
# cmake/fetch-debian-source.sh, built by cmake/build-libvpx-win32.sh into a
# prefix of the build tree, which both cross builds can share.
if(WIN32)
  set(DESKCODEC_VPX_ROOT ${CMAKE_BINARY_DIR}/vpx CACHE PATH
      "Prefix holding include/vpx and lib/libvpx.a for the Windows build")
  set(vpx_archive ${DESKCODEC_VPX_ROOT}/lib/libvpx.a)
  if(NOT EXISTS ${vpx_archive} OR NOT EXISTS ${DESKCODEC_VPX_ROOT}/include/vpx/vpx_encoder.h)
    message(FATAL_ERROR "No libvpx in ${DESKCODEC_VPX_ROOT}: run "
            "cmake/fetch-debian-source.sh libvpx vpx/vpx_encoder.h ${CMAKE_BINARY_DIR}/libvpx-source && "
            "cmake/build-libvpx-win32.sh ${CMAKE_BINARY_DIR}/libvpx-source ${DESKCODEC_VPX_ROOT} "
            "(the first needs apt's deb-src entries, which it adds as root; the second needs nasm), "
            "or point DESKCODEC_VPX_ROOT at such a build")
  endif()
  add_library(deskcodec_vpx INTERFACE)
  target_include_directories(deskcodec_vpx SYSTEM INTERFACE $<BUILD_INTERFACE:${DESKCODEC_VPX_ROOT}/include>)
  target_link_libraries(deskcodec_vpx INTERFACE $<BUILD_INTERFACE:${vpx_archive}>)
  set_target_properties(deskcodec_vpx PROPERTIES LINK_DEPENDS ${vpx_archive})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VPX REQUIRED IMPORTED_TARGET vpx)
  add_library(deskcodec_vpx INTERFACE)
  target_link_libraries(deskcodec_vpx INTERFACE PkgConfig::VPX)
endif()
