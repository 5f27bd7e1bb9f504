// Registry set-up and teardown for tests, independent of the code under test.
#pragma once
#include <windows.h>

#include <string>

bool KeyExists(HKEY root, const char* path);
// Removes path and everything below it; nothing when it is absent. Registry links go without
// their targets, and keys a test left unreadable are opened up first.
void DeleteKeyTree(HKEY root, const std::string& path);
