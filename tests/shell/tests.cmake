# Shell integration against Wine's registry and shell-link object. The test changes the
# prefix's "Shell Folders" and Uninstall keys for its run: nothing else may run beside it.
wavelo_test(shell_test shell/registry_test.cpp shell/uninstall_test.cpp shell/shortcut_test.cpp
            shell/shell_test_support.cpp)
set_tests_properties(shell_test PROPERTIES RESOURCE_LOCK wine_prefix_shell)
