# birthday-preview: renders the show headlessly to an MP4 or to PNG stills, for the sender.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PREVIEW_FFMPEG REQUIRED IMPORTED_TARGET
                  libavcodec libavformat libavutil libswscale libswresample)
# Pictures and video through ffmpeg, apart from the program for the tests and the bench.
add_library(birthday_preview_video STATIC
  ${CMAKE_CURRENT_LIST_DIR}/encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/yuv.cpp
)
target_link_libraries(birthday_preview_video PUBLIC stage_core PkgConfig::PREVIEW_FFMPEG
                      Threads::Threads PRIVATE show_warnings)
add_executable(birthday-preview
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
)
target_link_libraries(birthday-preview PRIVATE show_program stage_headless stage_picture
                      birthday_preview_video Threads::Threads show_warnings)
install(TARGETS birthday-preview RUNTIME DESTINATION bin)
