# The tool's tests run the built deskcodec program; they also use its pieces
# (session files, PNG) directly to make inputs and check outputs.
if(TARGET tool_test)
  if(TARGET deskcodec_tool)
    target_link_libraries(tool_test PRIVATE deskcodec_toolkit)
    target_compile_definitions(tool_test PRIVATE DESKCODEC_TOOL_PATH="$<TARGET_FILE:deskcodec_tool>")
    add_dependencies(tool_test deskcodec_tool)
  else()
    target_compile_definitions(tool_test PRIVATE DESKCODEC_NO_TOOL=1)
  endif()
endif()
