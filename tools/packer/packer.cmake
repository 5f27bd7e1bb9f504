# The payload packer: payload folder -> manifest text + bundle of gzip members (host tool).
# Everything but main() is a library that the host tests link too.
add_library(packer_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/short_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/payload_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gzip_member.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_files.cpp
  ${WAVELO_ROOT}/common/name_rules.cpp)
target_include_directories(packer_core PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${WAVELO_ROOT})
find_package(Threads REQUIRED)
find_library(ZOPFLI_LIBRARY NAMES libzopfli.a zopfli REQUIRED)
find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.a deflate REQUIRED)
target_link_libraries(packer_core PUBLIC ZLIB::ZLIB ${LIBDEFLATE_LIBRARY} ${ZOPFLI_LIBRARY} Threads::Threads)

add_executable(packer ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(packer PRIVATE packer_core)
