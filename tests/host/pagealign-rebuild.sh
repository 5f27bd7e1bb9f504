#!/usr/bin/env bash
# A pagealign that changed re-aligns the installer at the next build: asked what the build would
# do were pagealign newer than everything (make's --what-if, which touches and runs nothing), the
# build graph answers with the link of wavelo-setup.exe and pagealign run on it; asked without,
# it has nothing to do.
# usage: pagealign-rebuild.sh GENERATOR MAKE_PROGRAM BUILD_DIR PAGEALIGN
set -euo pipefail
generator=$1 make_program=$2 build=$3 pagealign=$4
if [ "$generator" != "Unix Makefiles" ]; then
  echo "SKIP: reads the build graph of the Makefile generator, not of $generator"
  exit 77
fi
cd "$build"
# The program's own rules, as the top-level make runs them (which passes no --what-if on); the
# commands without the quotes that paths with blanks get.
plan() { "$make_program" --no-print-directory -n "$@" -f CMakeFiles/wavelo-setup.dir/build.make wavelo-setup.exe | tr -d '"'; }
realigned="$pagealign $build/wavelo-setup.exe"
now=$(plan)
if grep -qxF "$realigned" <<<"$now"; then
  echo "FAIL: wavelo-setup.exe is not up to date; build it first"
  exit 1
fi
newer=$(plan -W "$pagealign")
if ! grep -qxF "$realigned" <<<"$newer"; then
  printf 'FAIL: a newer %s would not re-align wavelo-setup.exe; the build would do:\n%s\n' "$pagealign" "$newer"
  exit 1
fi
echo "a newer pagealign relinks and re-aligns wavelo-setup.exe"
