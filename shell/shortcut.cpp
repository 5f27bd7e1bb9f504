// placeholder until the shell-integration work lands
#include "shell/integration.h"
void CreateDesktopShortcut() {}
int CreateShellLink(const char*, const char*, const char*) { return 0; }
