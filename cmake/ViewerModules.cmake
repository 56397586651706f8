# cmake -DSOURCE=web -DFOLDER=dir -DOUTPUT=fzstd.js -P ViewerModules.cmake
# Installs the viewer's npm packages (SOURCE/package-lock.json) into FOLDER and
# copies fzstd's module to OUTPUT. When npm or the registry cannot be had,
# OUTPUT becomes a module whose decoder refuses, marked so that the server
# can tell, and the build goes on.
# The stand-in's first line names the cause; one made because npm was not
# installed is made again once npm is (ViewerNpmCheck.cmake).
find_program(NPM npm)
set(module "${FOLDER}/node_modules/fzstd/esm/index.mjs")
set(result 1)
set(why "npm was not installed")
if(NPM)
  file(MAKE_DIRECTORY "${FOLDER}")
  file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${FOLDER}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE result ERROR_VARIABLE npm_error TIMEOUT 240)
  string(REGEX MATCH "(ENOTFOUND|ECONNREFUSED|ECONNRESET|ETIMEDOUT|EAI_AGAIN|E404)[^\n]*" npm_line "${npm_error}")
  string(REGEX REPLACE "[()\"\\]" "" npm_line "${npm_line}")
  if(npm_line)
    set(why "npm ci could not reach the registry: ${npm_line}")
  else()
    set(why "npm ci failed with exit status ${result}")
  endif()
endif()
if(result EQUAL 0 AND EXISTS "${module}")
  file(COPY_FILE "${module}" "${OUTPUT}" ONLY_IF_DIFFERENT)
else()
  message(WARNING "The viewer's JavaScript zstd decoder is missing: ${why}")
  file(WRITE "${OUTPUT}" "// deskcodec: no zstd decoder (${why}).\nexport function decompress() {\n  throw new Error('this viewer was built without its zstd decoder');\n}\n")
endif()
