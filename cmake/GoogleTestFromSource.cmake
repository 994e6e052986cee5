# GoogleTest and GoogleMock built from the source that Debian's libgtest-dev ships, for a
# cross build that has no GoogleTest of its own. Gives the same targets as find_package(GTest).
set(VERDAN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source to build for the target")
if(NOT EXISTS ${VERDAN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest source in ${VERDAN_GOOGLETEST_SOURCE} (Debian package libgtest-dev)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VERDAN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
