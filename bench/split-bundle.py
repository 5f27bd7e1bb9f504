#!/usr/bin/env python3
"""Cuts a payload bundle into its gzip members, one file each, for the native floor.

Usage: bench/split-bundle.py MANIFEST BUNDLE OUTDIR
Writes OUTDIR/NNNN.gz and OUTDIR/list (one "NNNN.gz<TAB>relative/path" line per member).
"""
import os
import re
import sys

manifest, bundle, out = sys.argv[1:4]
os.makedirs(out, exist_ok=True)
entry = re.compile(r'^\s*([0-9A-Fa-f]+)\s+(\d+)\s+(\d+)\s+([0-9A-Fa-f]+)\s+"(.*)"\s*$')
with open(manifest, encoding="latin-1") as f, open(bundle, "rb") as data, open(os.path.join(out, "list"), "w") as listing:
    for number, line in enumerate(m for m in map(entry.match, f) if m):
        member = "%04d.gz" % number
        with open(os.path.join(out, member), "wb") as g:
            g.write(data.read(int(line.group(3))))
        path = line.group(5)[2:].replace("\\", "/")
        listing.write("%s\t%s\n" % (member, path))
    if data.read(1):
        sys.exit("split-bundle: the bundle is longer than the manifest says")
