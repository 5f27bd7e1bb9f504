# The payload packer: payload folder -> manifest text + bundle of gzip members (host tool).
add_executable(packer
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gzip_member.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_files.cpp)
find_package(Threads REQUIRED)
find_library(ZOPFLI_LIBRARY NAMES libzopfli.a zopfli REQUIRED)
target_link_libraries(packer PRIVATE ZLIB::ZLIB ${ZOPFLI_LIBRARY} Threads::Threads)
