# gb18030-tables: prints the GB18030 data the stage's text decoder keeps (see main.cpp).
add_executable(gb18030-tables ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(gb18030-tables PRIVATE show_warnings)
