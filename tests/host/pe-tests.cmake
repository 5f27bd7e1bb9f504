# pe_test: reads the built wavelo-setup.exe back (headers, imports, resources, dialog templates)
# with its own PE reader, and checks that a second build is byte-identical.
add_executable(pe_test ${CMAKE_CURRENT_LIST_DIR}/pe_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp)
target_include_directories(pe_test PRIVATE ${DOCTEST_INCLUDE} ${CMAKE_CURRENT_LIST_DIR})

# pagealign_test: the resource section's move on small images made on the spot.
add_executable(pagealign_test ${CMAKE_CURRENT_LIST_DIR}/pagealign_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp)
target_include_directories(pagealign_test PRIVATE ${DOCTEST_INCLUDE} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pagealign_test PRIVATE page_align)
