// placeholder until the shell-integration work lands
#include "shell/registry.h"
int OpenRegKey(HKEY, const char*, REGSAM, HKEY* key) { *key = NULL; return 0; }
int WriteRegString(HKEY, const char*, const char*, const char*) { return 0; }
int FindRegValue(HKEY, const char*, char*) { return 0; }
