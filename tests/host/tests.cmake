# Host-native tests, run by the same ctest as the Wine tests.
host_test(packer_test)
host_test(name_rules_test)
host_test(pe_test)
host_test(pagealign_test)
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
# A changed pagealign re-aligns the installer (the cross build's graph, asked without building).
add_test(NAME pagealign_rebuild_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/pagealign-rebuild.sh ${CMAKE_GENERATOR}
         ${CMAKE_MAKE_PROGRAM} ${CMAKE_BINARY_DIR} ${HOST_TOOLS_DIR}/pagealign)
set_tests_properties(pagealign_rebuild_test PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
