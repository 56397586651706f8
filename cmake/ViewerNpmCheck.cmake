# cmake -DSOURCE=web -DFOLDER=dir -DOUTPUT=fzstd.js -P ViewerNpmCheck.cmake
# Run at every build: when OUTPUT is the stand-in made because npm was not
# installed and npm now is, makes it again (ViewerModules.cmake).
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" text LIMIT 200)
  find_program(NPM npm NO_CACHE)
  if(NPM AND text MATCHES "no zstd decoder \\(npm was not installed")
    message(STATUS "npm is here now: installing the viewer's zstd decoder")
    include(${CMAKE_CURRENT_LIST_DIR}/ViewerModules.cmake)
  endif()
endif()
