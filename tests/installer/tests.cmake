wavelo_test(installer_test installer/installer_fixture.cpp installer/dialog_test.cpp installer/sequence_test.cpp
            installer/command_line_test.cpp installer/dll_search_test.cpp installer/stack_guard_test.cpp
            installer/launch_test.cpp installer/disk_space_test.cpp)
