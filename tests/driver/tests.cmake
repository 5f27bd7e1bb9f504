# Driver management: legacy cleanup and recursive key removal against Wine's registry and files.
wavelo_test(driver_cleanup_test driver/cleanup_test.cpp driver/nukekey_test.cpp driver/subject_in_child.cpp)
# Driver setup and the token report; they change HKLM's driver marker key and Wine's
# per-program version settings (AppDefaults) in the prefix.
wavelo_test(driver_setup_test driver/setup_test.cpp driver/token_report_test.cpp)
set_tests_properties(driver_setup_test PROPERTIES RESOURCE_LOCK wine_prefix_driver)
