# The viewer's decoder as WebAssembly: the C++ decoder (and zstd from its
# Debian source package, as the Windows build takes it) compiled with
# Debian's emscripten, with SIMD128, into FOLDER/viewer_decoder.js and
# FOLDER/viewer_decoder.wasm. Sets `${out}` to the embedded-file entries
# ("served|source") and `${depends}` to what the page assets depend on;
# both are empty when emscripten or the zstd sources cannot be had (or
# DESKCODEC_VIEWER_WASM is off), and the page then decodes with its
# JavaScript decoders.
option(DESKCODEC_VIEWER_WASM "Build the share viewer's decoder as WebAssembly (needs emscripten)" ON)
function(deskcodec_viewer_wasm folder out depends)
  set(${out} "" PARENT_SCOPE)
  set(${depends} "" PARENT_SCOPE)
  if(NOT DESKCODEC_VIEWER_WASM)
    message(STATUS "Viewer: DESKCODEC_VIEWER_WASM is off; the share page decodes with its JavaScript decoders")
    return()
  endif()
  find_program(DESKCODEC_EMXX em++)
  find_program(DESKCODEC_EMCC emcc)
  if(NOT DESKCODEC_EMXX OR NOT DESKCODEC_EMCC)
    message(STATUS "Viewer: no emscripten (Debian: emscripten); the share page decodes with its JavaScript decoders")
    return()
  endif()
  set(zstd ${CMAKE_BINARY_DIR}/zstd-source)
  if(NOT EXISTS ${zstd}/lib/zstd.h)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/fetch-zstd-source.sh ${zstd}
                    RESULT_VARIABLE fetched OUTPUT_QUIET ERROR_VARIABLE why)
    if(NOT fetched EQUAL 0)
      message(STATUS "Viewer: no zstd sources for the WebAssembly decoder (${why}); the share page decodes with "
                     "its JavaScript decoders")
      return()
    endif()
  endif()
  message(STATUS "Viewer: the share page decodes with the C++ decoder as WebAssembly (${DESKCODEC_EMXX})")

  file(GLOB dsp CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dsp/*.cpp)
  list(FILTER dsp EXCLUDE REGEX "_avx2\\.cpp$")
  file(GLOB format CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/format/*.cpp)
  file(GLOB decoder CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/decoder/*.cpp)
  set(sources ${dsp} ${format} ${decoder})
  foreach(file core/codec_state.cpp core/codec_lifetime.cpp api/api_error.cpp api/codec_session.cpp
               api/decoder_api.cpp api/packet_api.cpp platform/system_posix.cpp platform/imaging_wasm.cpp
               platform/video_codec_wasm.cpp
               platform/jpeg_layout.cpp web/wasm/viewer_decoder.cpp)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dsp/*.h ${PROJECT_SOURCE_DIR}/format/*.h
       ${PROJECT_SOURCE_DIR}/core/*.h ${PROJECT_SOURCE_DIR}/decoder/*.h ${PROJECT_SOURCE_DIR}/api/*.h
       ${PROJECT_SOURCE_DIR}/platform/*.h ${PROJECT_SOURCE_DIR}/include/deskcodec/*.h)
  file(GLOB zstd_sources ${zstd}/lib/common/*.c ${zstd}/lib/decompress/*.c)

  set(work ${CMAKE_CURRENT_BINARY_DIR}/viewer_wasm)
  set(env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  set(werror "")
  if(DESKCODEC_WERROR)
    set(werror -Werror)
  endif()
  # zstd: decompression only, no assembly, no threads; its warnings are not ours.
  set(zstd_objects "")
  foreach(source IN LISTS zstd_sources)
    get_filename_component(name ${source} NAME_WE)
    set(object ${work}/zstd_${name}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND ${env} ${DESKCODEC_EMCC} -O2 -msimd128 -w -DZSTD_DISABLE_ASM=1 -DZSTD_LEGACY_SUPPORT=0
              -DZSTD_MULTITHREAD=0 -c ${source} -o ${object}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND zstd_objects ${object})
  endforeach()
  set(exports _viewer_create _viewer_destroy _viewer_packet _viewer_scratch _viewer_stage_jpeg _viewer_stage_video _viewer_decode
              _viewer_frame _viewer_present _viewer_changed_top _viewer_canvas _viewer_canvas_stale)
  string(REPLACE ";" "," exports "${exports}")
  add_custom_command(
    OUTPUT ${folder}/viewer_decoder.js ${folder}/viewer_decoder.wasm
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${env} ${DESKCODEC_EMXX} -std=c++20 -O3 -msimd128 -msse2 -Wall -Wextra ${werror}
            -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/include -I${CMAKE_BINARY_DIR}/include -isystem ${zstd}/lib
            ${sources} ${zstd_objects}
            -sMODULARIZE=1 -sEXPORT_ES6=1 -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web,worker
            -sEXPORTED_FUNCTIONS=${exports} -o ${folder}/viewer_decoder.js
    DEPENDS ${sources} ${headers} ${zstd_objects} ${CMAKE_BINARY_DIR}/include/deskcodec/deskcodec_version.h
    COMMENT "Compiling the viewer's decoder to WebAssembly"
    VERBATIM)
  set(${out} "wasm/viewer_decoder.js|${folder}/viewer_decoder.js;wasm/viewer_decoder.wasm|${folder}/viewer_decoder.wasm"
      PARENT_SCOPE)
  set(${depends} ${folder}/viewer_decoder.js ${folder}/viewer_decoder.wasm PARENT_SCOPE)
endfunction()
