# birthday-personalize: stamps a sender's message and countdown into a built show program, the
# Linux one or the Windows .exe.
add_executable(birthday-personalize ${CMAKE_CURRENT_LIST_DIR}/main.cpp
               ${CMAKE_CURRENT_LIST_DIR}/executable.cpp)
target_link_libraries(birthday-personalize PRIVATE show_sender stage_draw show_warnings)
install(TARGETS birthday-personalize RUNTIME DESTINATION bin)

