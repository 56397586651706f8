# The tool's tests run the built deskcodec program; they also use its pieces
# (session files, PNG) directly to make inputs and check outputs.
foreach(program tool_test tool_hostile_test share_server_test share_control_test)
  if(NOT TARGET ${program})
    continue()
  endif()
  if(TARGET deskcodec_tool)
    target_link_libraries(${program} PRIVATE deskcodec_toolkit)
    target_compile_definitions(${program} PRIVATE DESKCODEC_TOOL_PATH="$<TARGET_FILE:deskcodec_tool>")
    add_dependencies(${program} deskcodec_tool)
  else()
    target_compile_definitions(${program} PRIVATE DESKCODEC_NO_TOOL=1)
  endif()
endforeach()
if(TARGET share_control_test AND TARGET deskcodec_tool)
  # The share library leaves the codec to the program, and this test calls
  # none of it itself: the codec goes after the library on the link line.
  target_link_libraries(share_control_test PRIVATE deskcodec_share deskcodec_core_seams)
endif()

# UBSan's vptr check reads the vtable through a pipe it opens, so in a process
# with no descriptor left every uncached check reports an invalid vptr.
if(TARGET share_server_test AND DESKCODEC_SANITIZE MATCHES "undefined|vptr")
  target_compile_definitions(share_server_test PRIVATE DESKCODEC_VPTR_CHECKED=1)
endif()

# ./run answers --help with its usage and success.
add_test(NAME run_script_help COMMAND ${PROJECT_SOURCE_DIR}/run --help)
set_tests_properties(run_script_help PROPERTIES PASS_REGULAR_EXPRESSION "run test")

add_test(NAME skips_give_their_reason COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_skip_reasons.sh ${PROJECT_SOURCE_DIR})
add_test(NAME skipped_cases_listed_with_reasons COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/list_skips_test.sh)
