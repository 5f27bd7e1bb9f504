# pe_test: reads the built wavelo-setup.exe back (headers, imports, resources, dialog templates)
# with its own PE reader, and checks that a second build is byte-identical.
add_executable(pe_test ${CMAKE_CURRENT_LIST_DIR}/pe_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp)
target_include_directories(pe_test PRIVATE ${DOCTEST_INCLUDE} ${CMAKE_CURRENT_LIST_DIR})
