// Paths handed to the tests by ctest are Unix paths; Wine maps them under drive Z:.
#pragma once
#include <string>

std::string WinePathOf(const std::string& unixPath);
// The environment variable's Unix path as a Windows path; empty when unset.
std::string WinePathFromEnv(const char* variable);
