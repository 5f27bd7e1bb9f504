# Driver management: legacy cleanup and recursive key removal against Wine's registry and files.
wavelo_test(driver_cleanup_test driver/cleanup_test.cpp driver/nukekey_test.cpp)
