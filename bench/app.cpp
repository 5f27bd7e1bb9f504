// The application that the benchmark payloads install as wavelo.exe: the installer starts it
// when it is done, so it must be a real program, and one that ends at once.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 0;
}
