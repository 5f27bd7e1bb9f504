#!/usr/bin/env bash
# DLL planting: marker DLLs named like the DLLs that the installer and the system load on its
# behalf sit beside the installer, which is also the current directory, and Wine is told to
# prefer native DLLs. A full installation must succeed without loading any of them.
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
plant=$(mktemp -d) target=$(mktemp -d)
trap 'rm -rf "$plant" "$target"' EXIT
overrides=
for name in $names; do
  cp "$marker" "$plant/$name.dll"
  overrides=${overrides:+$overrides,}$name
done
overrides="$overrides=n,b"
cp "${WAVELO_SETUP_EXE:?}" "$plant/wavelo-setup.exe"
cp "$control" "$plant/plant_control.exe"
windows_path() { echo "Z:${1//\//\\}"; }
cd "$plant"

# The control: a program started by another (as the installer is started by the driver) that
# loads DLLs by bare name must pick up the planted ones, or this set-up proves nothing.
WINEDLLOVERRIDES=$overrides timeout 120 wine plant_control.exe dwmapi.dll propsys.dll </dev/null || true
for name in dwmapi propsys; do
  [ -e "$plant/$name.dll.loaded" ] || { echo "FAIL: the control did not load the planted $name.dll"; exit 1; }
done
rm -f "$plant"/*.loaded

status=0
WINEDLLOVERRIDES=$overrides timeout 240 wine "$wvdrive" "$(windows_path "$plant")\\wavelo-setup.exe" \
  "$(windows_path "$target")\\Wavelo" </dev/null || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the installation did not succeed (wvdrive $status)"; exit 1; }
[ -f "$target/Wavelo/manifest" ] && [ -f "$target/Wavelo/wavelo.exe" ] || { echo "FAIL: files missing"; exit 1; }

seen=0
for found in "$plant"/*.loaded; do
  [ -e "$found" ] || continue
  echo "FAIL: planted $(basename "$found" .loaded) was loaded"
  seen=$((seen + 1))
done
echo "planted DLLs: $(echo $names | wc -w); markers seen: $seen"
[ "$seen" -eq 0 ]
