// Stand-in for the cleaner program that the uninstall entry runs: records that it was
// started and exits.
#include <windows.h>

#include "marker.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  WriteStartMarker("wvpurge-started.txt", NULL);
  return 0;
}
