// placeholder until the shell-integration work lands
#include "shell/integration.h"
void RegisterUninstall() {}
