# Installation: the library with its public header and a package config, so
# that `find_package(deskcodec)` gives the target deskcodec::deskcodec; the
# codec module; the tool and the recording its demo runs on.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DESKCODEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/deskcodec)

set_target_properties(deskcodec_core PROPERTIES EXPORT_NAME deskcodec)
# deskcodec.h is C; the C++ layer it brings in under C++20 (deskcodec.hpp)
# needs std::span. A C++ consumer is built as C++20.
target_compile_features(deskcodec_core INTERFACE cxx_std_20)
install(TARGETS deskcodec_core deskcodec_zstd deskcodec_vpx EXPORT deskcodecTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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

# The codec module for hosts that load it and call DriverProc.
install(TARGETS deskcodec_module
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET deskcodec_tool)
  install(TARGETS deskcodec_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/terminal-lsR DESTINATION ${CMAKE_INSTALL_DATADIR}/deskcodec)
endif()
