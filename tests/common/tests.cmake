# Common routines: bounded paths and the trailing backslash, directory creation with the
# protected folder security.
wavelo_test(common_test common/paths_test.cpp common/folder_security_test.cpp common/links_test.cpp
            common/directory_safety_test.cpp)
# The same routines and a whole installation with ANSI paths in the Japanese double-byte code
# page 932, which Wine takes from the Unix locale.
wavelo_test(dbcs_test common/dbcs_test.cpp e2e/installer_run.cpp shell/shell_test_support.cpp)
set_tests_properties(dbcs_test PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV};LANG=ja_JP.UTF-8;LC_ALL=ja_JP.UTF-8")
