#!/usr/bin/env bash
# DLL planting: marker DLLs named like the DLLs that the installer and the system load on its
# behalf sit beside the installer, which is also the current directory, and Wine is told to
# prefer native DLLs. A full installation must succeed without loading any of them.
# comctl32.dll is also planted in a "wavelo-setup.exe.local" folder, at its top and in a
# subfolder named like the side-by-side assembly of version 6 (where Windows' loader looks
# when local redirection is switched on): version 6 must come from the side-by-side store.
# usage: dll-planting.sh WVDRIVE_EXE MARKER_DLL CONTROL_EXE   (environment as for every test)
set -euo pipefail
wvdrive=$1 marker=$2 control=$3
export WINEPREFIX=${WAVELO_WINE_PREFIX:?} WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# version.dll is not planted: Wine's own user32 loads it while a process starts, before any
# of the program's code runs (Windows' user32 does not), so no program can keep a planted one
# out under Wine, and a planted copy that refuses to load hangs Wine's process start.
# DLLs that Windows keeps in its KnownDLLs list (shlwapi, imm32, comdlg32 ...) are left out:
# Windows never looks for them beside a program, and Wine, which has no such list, would load
# them as imports of its own builtin DLLs before the program starts.
names="comctl32 uxtheme userenv setupapi propsys dwmapi cryptbase oleacc clbcatq ntmarta
       msimg32 shfolder winmm"
# The installation goes to a folder on C: (the prefix's drive_c): the installer refuses one
# below /tmp, which everybody may change (Wine knows no sticky bit).
plant=$(mktemp -d) target=$(mktemp -d "$WINEPREFIX/drive_c/wavelo-planting.XXXXXX")
target_windows="C:\\$(basename "$target")"
cleanup() {
  rm -rf "$plant" "$target"
  # What the installation leaves in the prefix, so that other tests do not see it.
  wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Wavelo XD' /f >/dev/null 2>&1 || true
  wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VIDURO' /f >/dev/null 2>&1 || true
  find "$WINEPREFIX/drive_c/users" -maxdepth 3 -name 'Shortcut to Wavelo.lnk' -delete
}
trap cleanup EXIT
overrides=
for name in $names; do
  cp "$marker" "$plant/$name.dll"
  overrides=${overrides:+$overrides,}$name
done
overrides="$overrides=n,b"
cp "${WAVELO_SETUP_EXE:?}" "$plant/wavelo-setup.exe"
cp "$control" "$plant/plant_control.exe"
assembly=x86_microsoft.windows.common-controls_6595b64144ccf1df_6.0.2600.2982_none_deadbeef
for program in wavelo-setup plant_control; do
  mkdir -p "$plant/$program.exe.local/$assembly"
  cp "$marker" "$plant/$program.exe.local/comctl32.dll"
  cp "$marker" "$plant/$program.exe.local/$assembly/comctl32.dll"
done
windows_path() { echo "Z:${1//\//\\}"; }
cd "$plant"

# The control: a program started by another (as the installer is started by the driver) that
# loads DLLs by bare name must pick up the planted ones, or this set-up proves nothing.
WINEDLLOVERRIDES=$overrides timeout 120 wine plant_control.exe dwmapi.dll propsys.dll comctl32.dll </dev/null || true
for name in dwmapi propsys; do
  [ -e "$plant/$name.dll.loaded" ] || { echo "FAIL: the control did not load the planted $name.dll"; exit 1; }
done
# Its comctl32.dll comes from its own ".local" folder where the loader honours local
# redirection (the control has no manifest), else from beside it. Wine 8's loader has no local
# redirection; the case stays for loaders that have it.
if [ -n "$(find "$plant/plant_control.exe.local" -name '*.loaded')" ]; then
  echo "this loader honours .local folders"
else
  echo "this loader ignores .local folders"
fi
find "$plant" -name '*.loaded' -delete

status=0
WINEDLLOVERRIDES=$overrides timeout 240 wine "$wvdrive" "$(windows_path "$plant")\\wavelo-setup.exe" \
  "$target_windows\\Wavelo" </dev/null || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the installation did not succeed (wvdrive $status)"; exit 1; }
[ -f "$target/Wavelo/manifest" ] && [ -f "$target/Wavelo/wavelo.exe" ] || { echo "FAIL: files missing"; exit 1; }
# The installer has started the application, which leaves its marker in the installation
# directory: wait for it, or the clean-up races with it (and fails with "Directory not empty").
for _ in $(seq 1200); do [ -s "$target/Wavelo/wavelo-started.txt" ] && break; sleep 0.05; done
[ -s "$target/Wavelo/wavelo-started.txt" ] || { echo "FAIL: the application was not started"; exit 1; }

# A silent run too, the driver step included: it loads no window's DLLs ahead of time, and
# must load none of the planted ones either.
status=0
WINEDLLOVERRIDES=$overrides timeout 240 wine "$plant/wavelo-setup.exe" /S /DRIVER \
  "/D=$target_windows\\Silent" </dev/null >/dev/null || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the silent installation did not succeed (exit $status)"; exit 1; }
[ -f "$target/Silent/manifest" ] || { echo "FAIL: files missing after the silent run"; exit 1; }

seen=0
while IFS= read -r found; do
  echo "FAIL: planted ${found#"$plant"/} was loaded"
  seen=$((seen + 1))
done < <(find "$plant" -path "$plant/plant_control.exe.local" -prune -o -name '*.loaded' -print | sed 's/\.loaded$//')
echo "planted DLLs: $(echo $names | wc -w) beside the installer, 2 in its .local folder; markers seen: $seen"
[ "$seen" -eq 0 ]
