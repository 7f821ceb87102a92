# Third-party code comes from Debian's packages only.
#
# The cross compiler must never see /usr/include (its Linux headers break the
# Windows build), so header-only libraries reach it through a folder that holds
# nothing but links to them.

if(WIN32)
  set(TAMSEL_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${TAMSEL_THIRD_PARTY_INCLUDE})
  foreach(dir nlohmann boost)
    if(NOT EXISTS /usr/include/${dir})
      message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup.sh")
    endif()
    if(NOT EXISTS ${TAMSEL_THIRD_PARTY_INCLUDE}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${TAMSEL_THIRD_PARTY_INCLUDE}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(tamsel_third_party INTERFACE)
  target_include_directories(tamsel_third_party SYSTEM INTERFACE ${TAMSEL_THIRD_PARTY_INCLUDE})

  # GoogleTest, compiled for Windows from Debian's source package.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  add_library(tamsel_gtest INTERFACE)
  target_link_libraries(tamsel_gtest INTERFACE GTest::gtest GTest::gmock)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  add_library(tamsel_third_party INTERFACE)
  target_link_libraries(tamsel_third_party INTERFACE nlohmann_json::nlohmann_json)

  find_package(GTest REQUIRED)
  add_library(tamsel_gtest INTERFACE)
  target_link_libraries(tamsel_gtest INTERFACE GTest::gtest GTest::gmock)
  add_library(tamsel_gtest_main INTERFACE)
  target_link_libraries(tamsel_gtest_main INTERFACE GTest::gtest_main GTest::gmock)

  if(TAMSEL_BENCHMARKS)
    find_package(benchmark QUIET)
    if(NOT benchmark_FOUND)
      message(STATUS "Google Benchmark not found: benchmarks are not built")
      set(TAMSEL_BENCHMARKS OFF)
    endif()
  endif()
endif()
