wavelo_test(e2e_test e2e/installer_run.cpp e2e/payload_variants.cpp e2e/e2e_test.cpp)
wavelo_test(faults_test e2e/installer_run.cpp e2e/payload_variants.cpp e2e/faults_test.cpp)
add_test(NAME full_disk_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/full-disk.sh $<TARGET_FILE:faults_test>)
set_tests_properties(full_disk_test PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV}" TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME read_only_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/read-only.sh $<TARGET_FILE:faults_test>)
set_tests_properties(read_only_test PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV}" TIMEOUT 300 SKIP_RETURN_CODE 77)

# The driver program for the demo and the benchmark.
add_executable(wvdrive e2e/wvdrive.cpp)
target_link_libraries(wvdrive PRIVATE test_driving)
target_include_directories(wvdrive PRIVATE ${CMAKE_BINARY_DIR}/doctest-include)
wavelo_test(driver_roads_test e2e/installer_run.cpp e2e/driver_roads_test.cpp)
wavelo_test(silent_test e2e/installer_run.cpp e2e/payload_variants.cpp e2e/silent_test.cpp)

# DLL planting: a marker DLL copied beside the installer under system DLL names, and the
# control program that proves the planted copies would be found.
add_library(plant_marker SHARED e2e/plant_marker.cpp)
set_target_properties(plant_marker PROPERTIES PREFIX "")
add_executable(plant_control e2e/plant_control.cpp)
add_test(NAME dll_planting_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/dll-planting.sh
         $<TARGET_FILE:wvdrive> $<TARGET_FILE:plant_marker> $<TARGET_FILE:plant_control>)
set_tests_properties(dll_planting_test PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV}" TIMEOUT 300)

# The complete installation and its uninstall entry, in the 32-bit prefix and, under WoW64, in
# the 64-bit one (with a Wine server of its own); signing_test installs a signed copy with it.
# They read the desktop folder that shell_test changes for a while.
wavelo_test(complete_install_test e2e/installer_run.cpp e2e/complete_install_test.cpp)
add_test(NAME wow64_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/wow64.sh $<TARGET_FILE:complete_install_test> ${WINE_PREFIX64}
         $<TARGET_FILE:prefix_test>)
set_tests_properties(wow64_test PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV}" TIMEOUT 600)
add_test(NAME signing_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/signing.sh $<TARGET_FILE:complete_install_test>)
set_tests_properties(signing_test PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV}" TIMEOUT 300)
set_tests_properties(complete_install_test signing_test PROPERTIES RESOURCE_LOCK wine_prefix_shell)
# The winget manifest that scripts/build --winget-url writes, against the program and the
# deployment guide (docs/deployment.md).
add_test(NAME winget_manifest_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/winget-manifest.sh)
set_tests_properties(winget_manifest_test PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV}" TIMEOUT 900)

# A failed, killed or concurrent installation leaves the folder as it found it.
wavelo_test(rollback_test e2e/installer_run.cpp e2e/payload_variants.cpp e2e/rollback_test.cpp)
# The window during the file phase: it answers, its bar moves, and it cannot be closed.
wavelo_test(responsive_test e2e/installer_run.cpp e2e/payload_variants.cpp e2e/responsive_test.cpp)
wavelo_test(write_ahead_test e2e/installer_run.cpp e2e/payload_variants.cpp e2e/write_ahead_test.cpp)
# /UNINSTALL: what goes and what stays, a failing run, nothing installed, a file in use, the dialogs.
wavelo_test(uninstall_test e2e/installer_run.cpp e2e/payload_variants.cpp e2e/uninstall_test.cpp)
