# libvpx for mixed mode's region streams, as the one target deskcodec_vpx.
#
# The portable build uses the system's libvpx (Debian: libvpx-dev). The
# Windows module links a static libvpx built from Debian's source package;
# its build points DESKCODEC_VPX_ROOT at the folder holding include/ and lib/.
if(WIN32)
  set(DESKCODEC_VPX_ROOT ${CMAKE_BINARY_DIR}/vpx CACHE PATH "static libvpx (include/, lib/libvpx.a) for the Windows build")
  add_library(deskcodec_vpx INTERFACE)
  target_include_directories(deskcodec_vpx SYSTEM INTERFACE ${DESKCODEC_VPX_ROOT}/include)
  target_link_libraries(deskcodec_vpx INTERFACE ${DESKCODEC_VPX_ROOT}/lib/libvpx.a)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VPX REQUIRED IMPORTED_TARGET vpx)
  add_library(deskcodec_vpx INTERFACE)
  target_link_libraries(deskcodec_vpx INTERFACE PkgConfig::VPX)
endif()
