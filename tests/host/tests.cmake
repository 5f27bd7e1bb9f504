# Host-native tests, run by the same ctest as the Wine tests.
host_test(packer_test)
host_test(name_rules_test)
host_test(pe_test)
host_test(pagealign_test)
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
