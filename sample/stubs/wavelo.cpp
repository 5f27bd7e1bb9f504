// Stand-in for the Wavelo application: records that it was started, with the privileges it
// inherited enabled, and exits, or, given /window or started with WAVELO_STUB_WINDOW set in
// its environment (as scripts/run starts the installer that starts it), shows a small window
// until it is closed (for screenshots and end-to-end runs).
#include <windows.h>

#include "marker.h"

static LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

static int RunMainWindow(HINSTANCE instance, int show) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = "WaveloMain";
  if (!RegisterClassA(&windowClass)) return 1;
  // In the middle of the screen, where it hides none of the desktop's icons.
  int width = 320, height = 200;
  HWND window = CreateWindowExA(0, "WaveloMain", "Wavelo", WS_OVERLAPPEDWINDOW,
                                (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                                width, height, NULL, NULL, instance, NULL);
  if (window == NULL) return 1;
  ShowWindow(window, show);
  UpdateWindow(window);
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  char privileges[1024];
  ListEnabledPrivileges(privileges, sizeof privileges);
  WriteStartMarker("wavelo-started.txt", privileges);
  if (ContainsText(GetCommandLineA(), "/window") || GetEnvironmentVariableA("WAVELO_STUB_WINDOW", NULL, 0) != 0)
    return RunMainWindow(instance, show);
  return 0;
}
