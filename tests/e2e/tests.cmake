wavelo_test(e2e_test e2e/installer_run.cpp e2e/e2e_test.cpp)

# The driver program for the demo and the benchmark.
add_executable(wvdrive e2e/wvdrive.cpp)
target_link_libraries(wvdrive PRIVATE test_driving)
target_include_directories(wvdrive PRIVATE ${CMAKE_BINARY_DIR}/doctest-include)
