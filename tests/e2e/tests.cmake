wavelo_test(e2e_test e2e/installer_run.cpp e2e/e2e_test.cpp)
wavelo_test(faults_test e2e/installer_run.cpp e2e/faults_test.cpp)
add_test(NAME full_disk_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/full-disk.sh $<TARGET_FILE:faults_test>)
set_tests_properties(full_disk_test PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV}" TIMEOUT 300 SKIP_RETURN_CODE 77)

# The driver program for the demo and the benchmark.
add_executable(wvdrive e2e/wvdrive.cpp)
target_link_libraries(wvdrive PRIVATE test_driving)
target_include_directories(wvdrive PRIVATE ${CMAKE_BINARY_DIR}/doctest-include)
wavelo_test(driver_roads_test e2e/installer_run.cpp e2e/driver_roads_test.cpp)
