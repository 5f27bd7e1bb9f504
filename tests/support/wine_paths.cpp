#include "wine_paths.h"

#include <stdlib.h>

std::string WinePathOf(const std::string& unixPath)
{
    if (unixPath.empty() || unixPath[0] != '/')
        return unixPath;
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string WinePathFromEnv(const char* variable)
{
    const char* value = getenv(variable);
    return value ? WinePathOf(value) : std::string();
}
