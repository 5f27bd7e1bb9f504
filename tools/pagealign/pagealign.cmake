# pagealign: moves the linked program's resource section (the payload) to a page-aligned file
# offset, so that Wine maps it from the file instead of copying it at start-up (host tool).
# The work itself is a library that the host tests link too.
add_library(page_align STATIC ${CMAKE_CURRENT_LIST_DIR}/page_align.cpp)
target_include_directories(page_align PUBLIC ${CMAKE_CURRENT_LIST_DIR})
add_executable(pagealign ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(pagealign PRIVATE page_align)
