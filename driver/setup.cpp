// placeholder until the driver work lands
#include "driver/setup.h"
int DriverSetup(HWND, const char*) { return 1; }
