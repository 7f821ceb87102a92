# powercfg_recorder.exe: stands in for powercfg.exe and logs its command lines.
add_executable(powercfg_recorder ${CMAKE_CURRENT_LIST_DIR}/powercfg_recorder.cpp)
target_link_options(powercfg_recorder PRIVATE -municode)
target_link_libraries(powercfg_recorder PRIVATE tamsel_options)
add_dependencies(win_maintenance_tests powercfg_recorder)
