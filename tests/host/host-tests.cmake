# Host-native test programs (built by tools/CMakeLists.txt).
find_path(DOCTEST_INCLUDE doctest/doctest.h REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/packer-tests.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/pe-tests.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/fuzz-tests.cmake OPTIONAL)
