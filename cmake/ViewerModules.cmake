# cmake -DSOURCE=web -DFOLDER=dir -DOUTPUT=fzstd.js -P ViewerModules.cmake
# Installs the viewer's npm packages (SOURCE/package-lock.json) into FOLDER and
# copies fzstd's module to OUTPUT. When npm or the registry cannot be had,
# OUTPUT becomes a module whose decoder refuses, marked so that the server
# can tell, and the build goes on.
find_program(NPM npm)
set(module "${FOLDER}/node_modules/fzstd/esm/index.mjs")
set(result 1)
if(NPM)
  file(MAKE_DIRECTORY "${FOLDER}")
  file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${FOLDER}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE result TIMEOUT 240)
endif()
if(result EQUAL 0 AND EXISTS "${module}")
  file(COPY_FILE "${module}" "${OUTPUT}" ONLY_IF_DIFFERENT)
else()
  message(WARNING "npm could not install the viewer's zstd decoder: `deskcodec share --lossless` is refused by this build")
  file(WRITE "${OUTPUT}" "// deskcodec: no zstd decoder (npm was not available when this was built).\nexport function decompress() {\n  throw new Error('this viewer was built without its zstd decoder');\n}\n")
endif()
