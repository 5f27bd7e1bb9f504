#!/usr/bin/env bash
# The disk fills up in the middle of a file: a tmpfs of half the payload's installed size mapped
# as a Wine drive, then the faults test's full-disk case (skipped in the ordinary run) installs
# onto it.
# usage: full-disk.sh FAULTS_TEST_EXE   (environment as for every test)
set -euo pipefail
faults_test=$1
prefix=${WAVELO_WINE_PREFIX:?}
mnt=$(mktemp -d)
link=
cleanup() {
  [ -n "$link" ] && rm -f "$link"
  # The Wine server may still hold the drive's directory: detach it lazily then.
  mountpoint -q "$mnt" && { umount "$mnt" 2>/dev/null || umount -l "$mnt"; }
  rmdir "$mnt"
}
trap cleanup EXIT
installed=$(awk '!/^#/ && NR > 1 { sum += $2 } END { print sum }' "${WAVELO_PAYLOAD_MANIFEST:?}")
size_kib=$(( installed / 2048 ))
if ! mount -t tmpfs -o size=${size_kib}k,mode=0777 tmpfs "$mnt" 2>/dev/null; then
  echo "SKIP: mounting a tmpfs is not permitted here (needs root)"
  exit 77
fi
# A drive letter the prefix does not use yet.
for letter in t u v w x y; do
  if [ ! -e "$prefix/dosdevices/$letter:" ] && [ ! -L "$prefix/dosdevices/$letter:" ]; then
    link=$prefix/dosdevices/$letter:
    break
  fi
done
[ -n "$link" ] || { echo "no free drive letter in $prefix/dosdevices"; exit 1; }
ln -s "$mnt" "$link"
drive=${letter^^}:
WINEPREFIX=$prefix WINEDEBUG=-all WAVELO_FULL_DISK_DRIVE=$drive \
  wine "$faults_test" --no-skip --test-case="the disk fills up*" </dev/null
echo "tmpfs of $size_kib KiB after the run: $(du -sk "$mnt" | cut -f1) KiB used; top level: $(ls -A "$mnt" | tr '\n' ' ')"
