// Stand-in for the USB driver vendor's installer: leaves the installed-driver marker key that
// the setup program looks for, records its start and the privileges it inherited enabled, and
// exits with the code a test chooses in WAVELO_VENDOR_EXIT_CODE (decimal; 0 when unset or not
// a number). Tests choose two more behaviours of real installers: WAVELO_VENDOR_HOLD names an
// event to wait for before exiting (at most a minute), and WAVELO_VENDOR_BROADCAST (any value)
// makes it announce an environment change to every top-level window with SendMessage, which
// waits for each to answer.
#include <windows.h>

#include "marker.h"

static const char kDriverUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO";
static const char kDisplayName[] = "Korvel CDM Drivers";

static int CreateDriverMarkerKey() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDriverUninstallKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      NULL, &key, NULL) != ERROR_SUCCESS)
    return 0;
  LONG status = RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDisplayName),
                               sizeof kDisplayName);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// "-1" gives 0xFFFFFFFF, as a process exit code reads on Windows.
static DWORD ExitCodeFromEnvironment() {
  char text[16];
  DWORD length = GetEnvironmentVariableA("WAVELO_VENDOR_EXIT_CODE", text, sizeof text);
  if (length == 0 || length >= sizeof text) return 0;
  const char* digit = text[0] == '-' ? text + 1 : text;
  if (*digit == '\0') return 0;
  unsigned long long value = 0;
  for (; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return 0;
    value = value * 10 + static_cast<unsigned>(*digit - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  DWORD code = static_cast<DWORD>(value);
  return text[0] == '-' ? 0u - code : code;
}

static void WaitForRelease() {
  char name[64];
  DWORD length = GetEnvironmentVariableA("WAVELO_VENDOR_HOLD", name, sizeof name);
  if (length == 0 || length >= sizeof name) return;
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, name);
  if (release == NULL) return;
  WaitForSingleObject(release, 60000);
  CloseHandle(release);
}

static void BroadcastEnvironmentChange() {
  if (GetEnvironmentVariableA("WAVELO_VENDOR_BROADCAST", NULL, 0) == 0) return;
  SendMessageA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"));
  WriteStartMarker("vendor-installer-broadcast.txt", NULL);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int keyCreated = CreateDriverMarkerKey();
  char privileges[1024];
  ListEnabledPrivileges(privileges, sizeof privileges);
  WriteStartMarker("vendor-installer-ran.txt", keyCreated ? "VIDURO key created" : "VIDURO key FAILED", privileges);
  WaitForRelease();
  BroadcastEnvironmentChange();
  return static_cast<int>(ExitCodeFromEnvironment());
}
