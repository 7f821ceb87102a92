# fake_nvml.dll: the graphics driver's management library with fixed readings.
add_library(fake_nvml SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_nvml.cpp)
set_target_properties(fake_nvml PROPERTIES PREFIX "" OUTPUT_NAME fake_nvml)
target_link_libraries(fake_nvml PRIVATE tamsel_options)
add_dependencies(win_sysinfo_tests fake_nvml)
