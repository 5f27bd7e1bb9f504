#!/usr/bin/env bash
# Drives that cannot take the payload, as tmpfs mounts mapped as Wine drives:
# - one of half the payload's installed size: refused before anything is written (the faults
#   test's case "a drive too small ...", skipped in the ordinary run);
# - one with room for the bytes but for only a few files: the space check passes, and the disk
#   fills up in the middle of the files (the case "the disk fills up ...").
# usage: full-disk.sh FAULTS_TEST_EXE   (environment as for every test)
set -euo pipefail
faults_test=$1
prefix=${WAVELO_WINE_PREFIX:?}
mounts=() links=()
cleanup() {
  for link in "${links[@]}"; do rm -f "$link"; done
  for mnt in "${mounts[@]}"; do
    # The Wine server may still hold the drive's directory: detach it lazily then.
    mountpoint -q "$mnt" && { umount "$mnt" 2>/dev/null || umount -l "$mnt"; }
    rmdir "$mnt"
  done
}
trap cleanup EXIT
# mount_drive OPTIONS: mounts a tmpfs with these options at a new drive letter, named in $drive.
# (Not in a subshell: the cleanup needs the mounts and links it records.)
mount_drive() {
  local mnt letter
  mnt=$(mktemp -d)
  mounts+=("$mnt")
  if ! mount -t tmpfs -o "$1,mode=0755" tmpfs "$mnt" 2>/dev/null; then
    echo "SKIP: mounting a tmpfs is not permitted here (needs root)" >&2
    exit 77
  fi
  for letter in t u v w x y; do
    if [ ! -e "$prefix/dosdevices/$letter:" ] && [ ! -L "$prefix/dosdevices/$letter:" ]; then
      ln -s "$mnt" "$prefix/dosdevices/$letter:"
      links+=("$prefix/dosdevices/$letter:")
      drive="${letter^^}:"
      return
    fi
  done
  echo "no free drive letter in $prefix/dosdevices" >&2
  exit 1
}
installed=$(awk '!/^#/ && NR > 1 { sum += $2 } END { print sum }' "${WAVELO_PAYLOAD_MANIFEST:?}")
mount_drive "size=$(( installed / 2048 ))k"
small=$drive
# The root, the installation directory, the rollback folder and its journal, the payload's
# folders and a few of its files.
mount_drive "size=64m,nr_inodes=12"
few_files=$drive
WINEPREFIX=$prefix WINEDEBUG=-all WAVELO_SMALL_DRIVE=$small WAVELO_FULL_DISK_DRIVE=$few_files \
  wine "$faults_test" --no-skip --test-case="a drive too small*,the disk fills up*" </dev/null
