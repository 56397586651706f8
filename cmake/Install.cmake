# Installation: the embedding library, shared (libdeskcodec.so) and static
# (libdeskcodec.a), with its public header, a pkg-config file and a package
# config, so that `find_package(deskcodec)` gives the targets
# deskcodec::deskcodec (shared) and deskcodec::deskcodec_static; the codec
# module; the tool and the recording its demo runs on.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DESKCODEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/deskcodec)

set_target_properties(deskcodec_core PROPERTIES EXPORT_NAME deskcodec_static)
# deskcodec.h is C; the C++ layer it brings in under C++20 (deskcodec.hpp)
# needs std::span. A C++ consumer is built as C++20.
target_compile_features(deskcodec_core INTERFACE cxx_std_20)
set(DESKCODEC_LIBRARIES deskcodec_core deskcodec_zstd deskcodec_vpx)
if(TARGET deskcodec_shared)
  set_target_properties(deskcodec_shared PROPERTIES EXPORT_NAME deskcodec)
  target_compile_features(deskcodec_shared INTERFACE cxx_std_20)
  list(APPEND DESKCODEC_LIBRARIES deskcodec_shared)
endif()
install(TARGETS ${DESKCODEC_LIBRARIES} EXPORT deskcodecTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # The static library's libvpx goes beside it under a name of its own.
  install(FILES ${DESKCODEC_VPX_ROOT}/lib/libvpx.a DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME libdeskcodec_vpx.a)
  target_link_libraries(deskcodec_vpx INTERFACE $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${CMAKE_INSTALL_LIBDIR}/libdeskcodec_vpx.a>)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/deskcodec DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/include/deskcodec/deskcodec_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/deskcodec)
install(EXPORT deskcodecTargets NAMESPACE deskcodec:: DESTINATION ${DESKCODEC_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/deskcodecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/deskcodecConfig.cmake INSTALL_DESTINATION ${DESKCODEC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/deskcodecConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/deskcodecConfig.cmake ${PROJECT_BINARY_DIR}/deskcodecConfigVersion.cmake
  DESTINATION ${DESKCODEC_CMAKE_DIR})

# deskcodec.pc names the prefix given to `cmake --install`, which is known
# only then: the rest is filled in now, the prefix at installation.
if(TARGET deskcodec_shared)
  set(DESKCODEC_PC_PREFIX "@DESKCODEC_PC_PREFIX@")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deskcodec.pc.in ${PROJECT_BINARY_DIR}/deskcodec.pc.in @ONLY)
  install(CODE "set(DESKCODEC_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/deskcodec.pc.in\" \"${PROJECT_BINARY_DIR}/deskcodec.pc\" @ONLY)")
  install(FILES ${PROJECT_BINARY_DIR}/deskcodec.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The codec module for hosts that load it and call DriverProc.
install(TARGETS deskcodec_module
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET deskcodec_tool)
  install(TARGETS deskcodec_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/terminal-lsR DESTINATION ${CMAKE_INSTALL_DATADIR}/deskcodec)
endif()
