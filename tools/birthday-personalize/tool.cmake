# birthday-personalize: stamps a sender's message and countdown into a built show program, the
# Linux one or the Windows .exe.
set(personalize_sources ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/executable.cpp)
add_executable(birthday-personalize ${personalize_sources})
target_link_libraries(birthday-personalize PRIVATE show_sender stage_draw show_warnings)
install(TARGETS birthday-personalize RUNTIME DESTINATION bin)

# The same command with a hook for the tests (an interruption midway); never installed.
add_executable(birthday-personalize-test ${personalize_sources})
target_compile_definitions(birthday-personalize-test PRIVATE SHOW_TEST_HOOKS)
target_link_libraries(birthday-personalize-test PRIVATE show_sender stage_draw show_warnings)
