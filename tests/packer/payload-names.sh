#!/usr/bin/env bash
# Payload file names as a vendor's folder holds them. The names that Windows can hold are
# packed (in code page 1252, and in code page 932 for Japanese names), put into a copy of the
# built installer and installed under Wine, whose process runs in that ANSI code page: each
# file must arrive byte for byte and read back from Linux under the same UTF-8 name. Every
# other name is refused by the packer, which names the file, writes nothing and packs the
# next good payload into the same outputs.
# usage: payload-names.sh PACKER WVDRIVE_EXE SWAP_PAYLOAD_EXE STUB_WAVELO_EXE  (environment as for every test)
set -euo pipefail
packer=$1 wvdrive=$2 swap=$3 app=$4
export WINEPREFIX=${WAVELO_WINE_PREFIX:?} WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY SOURCE_DATE_EPOCH
locale -a | grep -qix 'ja_JP.utf-\?8' || { echo "FAIL: no ja_JP.UTF-8 locale (scripts/setup generates it)"; exit 1; }
work=$(mktemp -d)
# The installations go to a folder on C: (the prefix's drive_c): the installer refuses one
# below /tmp, which everybody may change (Wine knows no sticky bit).
targets=$(mktemp -d "$WINEPREFIX/drive_c/wavelo-names.XXXXXX")
cleanup() {
  [ -n "${KEEP:-}" ] || rm -rf "$work" "$targets"
  # What an installation leaves outside its directory: the uninstall entry and the shortcut.
  wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Wavelo XD' /f >/dev/null 2>&1 || true
  rm -f "$WINEPREFIX"/drive_c/users/*/Desktop/"Shortcut to Wavelo.lnk"
}
trap cleanup EXIT
windows_path() { echo "Z:${1//\//\\}"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each file holds its own name and bytes of every value, so that a mix-up or a text-mode
# conversion shows.
make_file() {  # payload-folder relative-name
  mkdir -p "$(dirname "$1/$2")"
  { printf '%s\n' "$2"; head -c 3000 /dev/urandom; } > "$1/$2"
}

# Packs, installs and compares one payload; the names are read from standard input.
install_names() {  # label codepage locale
  local label=$1 codepage=$2 locale=$3 failed=$failures
  local payload=$work/$label/payload out=$work/$label target=$targets/$label
  mkdir -p "$payload"
  cp "$app" "$payload/wavelo.exe"
  local names=()
  while IFS= read -r name; do names+=("$name"); make_file "$payload" "$name"; done
  if ! "$packer" --codepage "$codepage" "$payload" "$out/m" "$out/b" >"$out/pack.log" 2>&1; then
    fail "$label: the packer refused the payload:"; cat "$out/pack.log"; return
  fi
  LANG=$locale LC_ALL=$locale timeout 120 wine "$swap" "$(windows_path "$WAVELO_SETUP_EXE")" \
    "$(windows_path "$out/m")" "$(windows_path "$out/b")" "$(windows_path "$out/setup.exe")" </dev/null ||
    { fail "$label: no installer copy"; return; }
  local status=0
  LANG=$locale LC_ALL=$locale timeout 240 wine "$wvdrive" "$(windows_path "$out/setup.exe")" \
    "C:\\$(basename "$targets")\\$label" </dev/null >"$out/drive.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { fail "$label: the installation did not succeed (wvdrive $status)"; cat "$out/drive.log"; }
  # The application the installer started writes its marker and ends: wait for it, so that
  # nothing is compared or removed while it runs.
  for _ in $(seq 200); do [ -e "$target/wavelo-started.txt" ] && break; sleep 0.05; done
  for name in "${names[@]}" wavelo.exe; do
    cmp -s "$payload/$name" "$target/$name" || fail "$label: $name did not arrive as it is spelled"
  done
  # Nothing else arrived: no file under a garbled name beside the right one.
  local expected actual
  expected=$(cd "$payload" && find . -type f | sort)
  actual=$(cd "$target" && find . -type f ! -name manifest ! -name wavelo-started.txt | sort)
  [ "$expected" = "$actual" ] || fail "$label: installed files differ from the payload's:"$'\n'"$actual"
  # Nor a folder: a path split inside a double-byte character would leave a stray one.
  expected=$(cd "$payload" && find . -mindepth 1 -type d | sort)
  actual=$(cd "$target" && find . -mindepth 1 -type d | sort)
  [ "$expected" = "$actual" ] || fail "$label: installed folders differ from the payload's:"$'\n'"$actual"
  [ "$failures" -ne "$failed" ] || echo "$label: ${#names[@]} names installed as spelled (code page $codepage)"
}

install_names western 1252 C.UTF-8 <<'EOF'
Notes; draft.txt
Müller.txt
Größe/Maß €.txt
%#$,=[]@&~^!`{}.txt
 leading blank.txt
.hidden
many.dots.in.name.txt
Ærøskøbing/naïve café/crème brûlée.txt
EOF
install_names japanese 932 ja_JP.UTF-8 <<'EOF'
表/ソフト.txt
データ表/能.txt
ｱｲｳｴｵ.txt
＼全角.txt
ポート.txt
EOF

# Names that Windows cannot hold, or that the installer cannot read, each alone beside a
# wavelo.exe: the packer's own refusal, nothing left at the outputs, and the next good
# payload packs into the same outputs.
good=$work/good
mkdir -p "$good" && cp "$app" "$good/wavelo.exe"
refused=(  # name, code page, what the refusal says
  'colon:x.txt' 1252 'character :'
  'c:drive.txt' 1252 'names a drive'
  'quote"name.txt' 1252 'quote'
  "it's.txt" 1252 'quote'
  'back\slash.txt' 1252 'character \'
  '..\up.txt' 1252 'climbs out'
  'trailing. ' 1252 'ends with a dot or blank'
  'trailing.' 1252 'ends with a dot or blank'
  'less<than' 1252 'character <'
  'pipe|bar' 1252 'character |'
  'star*.txt' 1252 'character *'
  'what?.txt' 1252 'character ?'
  $'tab\tname.txt' 1252 'control character'
  'CON' 1252 'device name'
  'nul.txt' 1252 'device name'
  'com1.log' 1252 'device name'
  'Lpt9.txt' 1252 'device name'
  'conin$' 1252 'device name'
  'COM¹.txt' 1252 'device name'
  'MANIFEST' 1252 'the installer writes its own file "manifest" there'
  'Ωmega.txt' 1252 'name holds U+03A9 (Ω), which code page 1252 lacks'
  '表.txt' 1252 'name holds U+8868 (表), which code page 1252 lacks'
  'Müller.txt' 932 'name holds U+00FC (ü), which code page 932 lacks'
  '¥.txt' 932 'name holds U+00A5 (¥), which code page 932 lacks'
)
for ((i = 0; i < ${#refused[@]}; i += 3)); do
  name=${refused[i]} codepage=${refused[i + 1]} message=${refused[i + 2]}
  payload=$work/refused
  rm -rf "$payload" "$work/m" "$work/b" && mkdir -p "$payload" && cp "$app" "$payload/wavelo.exe"
  printf 'x' > "$payload/$name"
  status=0
  "$packer" --codepage "$codepage" "$payload" "$work/m" "$work/b" >"$work/refused.log" 2>&1 || status=$?
  shown=${name//$'\t'/\\x09}
  [ "$status" -ne 0 ] || fail "\"$shown\" was packed"
  grep -qF "packer: refused .\\$shown: " "$work/refused.log" || fail "\"$shown\": no refusal naming it"
  grep -qF "$message" "$work/refused.log" || fail "\"$shown\": the refusal does not say \"$message\""
  [ ! -e "$work/m" ] && [ ! -e "$work/b" ] || fail "\"$shown\": outputs left behind"
  "$packer" "$good" "$work/m" "$work/b" >/dev/null 2>&1 || fail "\"$shown\": the next good payload did not pack"
  echo "$(grep -F 'packer: refused' "$work/refused.log" | head -1 | sed "s/^packer: //")"
done
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
