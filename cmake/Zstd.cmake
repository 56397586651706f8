# zstd for the codec, as the one target deskcodec_zstd.
#
# The portable build uses the system's libzstd (Debian: libzstd-dev). The
# Windows module must import only system DLLs, so the cross build compiles
# zstd's library sources (Debian's source package, unpacked into the build
# tree by cmake/fetch-zstd-source.sh) into a static library of its own.
if(WIN32)
  set(DESKCODEC_ZSTD_SOURCE ${CMAKE_BINARY_DIR}/zstd-source CACHE PATH
      "zstd source tree (its lib/ is compiled in) for the Windows build")
  if(NOT EXISTS ${DESKCODEC_ZSTD_SOURCE}/lib/zstd.h)
    message(FATAL_ERROR "No zstd sources in ${DESKCODEC_ZSTD_SOURCE}: run "
            "cmake/fetch-zstd-source.sh ${DESKCODEC_ZSTD_SOURCE} (it needs apt's deb-src entries; "
            "as root it adds them) or point DESKCODEC_ZSTD_SOURCE at an unpacked zstd source tree")
  endif()
  # Compression and decompression only: no dictionary builder, no legacy
  # formats, no worker threads (the module runs the codec's own threads).
  file(GLOB zstd_sources CONFIGURE_DEPENDS
       ${DESKCODEC_ZSTD_SOURCE}/lib/common/*.c
       ${DESKCODEC_ZSTD_SOURCE}/lib/compress/*.c
       ${DESKCODEC_ZSTD_SOURCE}/lib/decompress/*.c)
  add_library(deskcodec_zstd STATIC ${zstd_sources})
  target_include_directories(deskcodec_zstd SYSTEM PUBLIC $<BUILD_INTERFACE:${DESKCODEC_ZSTD_SOURCE}/lib>)
  target_compile_definitions(deskcodec_zstd PRIVATE ZSTD_DISABLE_ASM=1 ZSTD_LEGACY_SUPPORT=0)
  # Third-party code: its warnings are not this project's to fix.
  target_compile_options(deskcodec_zstd PRIVATE -w)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  add_library(deskcodec_zstd INTERFACE)
  target_link_libraries(deskcodec_zstd INTERFACE PkgConfig::ZSTD)
endif()
