#!/usr/bin/env python3
"""Writes a benchmark payload folder, the same bytes on every run (fixed seeds).

Usage: bench/gen-payload.py KIND DIR [--scale F]
  KIND  shipped  25 files in the sample's shape, about 8.9 MB, gzip -9 packs it to about 3.6 MB
        large    about 300 MB in about 400 files in about 30 folders, mixed compressibility
        huge     one file of 256 MiB (bitstream-like, a third of it random) beside wavelo.exe:
                 the longest single member, for the window's responsiveness
        one      a single small file (to measure the installer without its payload)
  --scale F  multiplies every file size (for a quick smoke run)
  --app EXE  a real program to install as wavelo.exe (the installer starts it at the end),
             followed by generated data up to that file's size in the shape
"""
import os
import random
import struct
import sys

WORDS = ("int char unsigned const static return if else for while struct void size_t "
         "buffer length count index offset result status handle device frame register "
         "config value table entry error width height clock reset enable mode").split()


def bitstream(rng, size, random_share):
    """An FPGA-image-like file: a header, then 128-byte frames that are empty, a repeated
    configuration pattern, or random logic."""
    header = b"\x00\x09\x0f\xf0\x0f\xf0\x0f\xf0\x0f\xf0\x00\x00\x01a\x00\x10bench;UserID=0xFF\x00"
    out = bytearray(header + b"\xff" * 32 + b"\xaa\x99\x55\x66")
    pattern = rng.randbytes(16) * 8
    while len(out) < size:
        frame = rng.random() * 100
        if frame < random_share:
            out += rng.randbytes(128)
        elif frame < random_share + (100 - random_share) / 2:
            out += bytes(128)
        else:
            out += pattern
    return bytes(out[:size])


def executable(rng, size):
    """A program-like file: headers, code made of common opcodes mixed with random operands,
    string tables, zero padding between sections."""
    out = bytearray(b"MZ\x90\x00\x03" + bytes(55) + b"\x80\x00\x00\x00" + bytes(64) + b"PE\x00\x00" + bytes(372))
    # Code repeats a limited set of instruction forms, the common ones far more often.
    forms = [rng.randbytes(rng.randrange(1, 7)) for _ in range(256)]
    weights = [1.0 / (i + 1) for i in range(256)]
    while len(out) < size:
        kind = rng.random()
        if kind < 0.55:
            out += b"".join(rng.choices(forms, weights, k=200))
        elif kind < 0.75:
            out += " ".join(rng.choice(WORDS) for _ in range(40)).encode() + b"\x00"
        elif kind < 0.9:
            out += bytes(rng.randrange(64, 1024))
        else:
            out += rng.randbytes(512)
    return bytes(out[:size])


def code_text(rng, size):
    """Source-like text: indented statements over a small vocabulary."""
    lines = []
    length = 0
    while length < size:
        depth = rng.randrange(0, 4)
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 9)))
        line = "    " * depth + words + ("(%d);" % rng.randrange(1000) if rng.random() < 0.6 else " {")
        lines.append(line)
        length += len(line) + 2
    return ("\r\n".join(lines) + "\r\n").encode()[:size]


def sparse(rng, size):
    """Mostly zeros with a few random blocks (a disk or memory image)."""
    out = bytearray(size)
    for _ in range(max(1, size // 65536)):
        at = rng.randrange(0, max(1, size - 4096))
        out[at:at + 4096] = rng.randbytes(min(4096, size - at))
    return bytes(out)


def write(folder, path, data):
    full = os.path.join(folder, *path.split("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def application(app, rng, size):
    """The given program with generated program-like bytes appended (an overlay that the
    loader ignores) up to size; a placeholder when no program is given."""
    if not app:
        return executable(rng, size)
    with open(app, "rb") as f:
        program = f.read()
    return program + executable(rng, max(0, size - len(program)))


def shipped(folder, scale, app):
    """The sample payload's 25 files at the shipped product's sizes."""
    rng = random.Random(8)
    k = lambda n: max(1, int(n * scale * 0.985))
    files = [
        ("WvCapEth/WvCapEth.dll", executable(rng, k(176128))),
        ("WvCapEth/WvCapEth.h", code_text(rng, k(7986))),
        ("WvCapEth/WvCapEth.lib", executable(rng, k(12816))),
        ("WvCapUsb/WvCapUsb.dll", executable(rng, k(163840))),
        ("WvCapUsb/WvCapUsb.h", code_text(rng, k(6831))),
        ("WvCapUsb/WvCapUsb.lib", executable(rng, k(11560))),
        ("driver/KorvelCDMUninst.exe", executable(rng, k(98304))),
        ("driver/KorvelCDMDrivers20814.exe", executable(rng, k(1720320))),
        ("licence.txt", code_text(rng, k(2476))),
        ("wavelo.htm", code_text(rng, k(12524))),
        ("wavelo.exe", application(app, rng, k(1429504))),
        ("wvpurge.exe", executable(rng, k(57344))),
        ("wvdevio.dll", executable(rng, k(245760))),
        ("wvscope.exe", executable(rng, k(409600))),
        ("wv2410.brd", executable(rng, k(3072))),
        ("wv3200.brd", executable(rng, k(4096))),
        ("wv5200.brd", executable(rng, k(5120))),
    ]
    for name, size in (("wv2410a.rbf", 530000), ("wv2410b.rbf", 530000), ("wv3200.rbf", 580000),
                       ("wv3200x.rbf", 580000), ("wv4100.rbf", 620000), ("wv5200.bit", 560000),
                       ("wv5200x.bit", 560000), ("wv6400.bit", 690000)):
        files.append((name, bitstream(rng, k(size), 39)))
    for path, data in files:
        write(folder, path, data)


def large(folder, scale, app):
    """About 300 MB over about 400 files in 30 folders; a few files of 20 MB and more so that
    memory that grows with a file's size would show."""
    rng = random.Random(300)
    kinds = (("bit", 35), ("exe", 20), ("txt", 20), ("bin", 15), ("img", 10))
    total = int(300_000_000 * scale)
    sizes = [int(rng.lognormvariate(12.5, 1.2)) + 100 for _ in range(396)]
    sizes += [20_000_000, 24_000_000, 28_000_000, 32_000_000]
    factor = total / sum(sizes)
    folders = ["data%02d/%s" % (i, rng.choice(WORDS)) if i % 3 == 0 else "data%02d" % i for i in range(30)]
    for i, size in enumerate(sizes):
        size = max(1, int(size * factor))
        kind = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        if kind == "bit":
            data = bitstream(rng, size, 36)
        elif kind == "exe":
            data = executable(rng, size)
        elif kind == "txt":
            data = code_text(rng, size)
        elif kind == "bin":
            data = rng.randbytes(size)
        else:
            data = sparse(rng, size)
        write(folder, "%s/file%03d.%s" % (folders[i % 30], i, kind), data)
    write(folder, "wavelo.exe", application(app, rng, 1429504))


def huge(folder, scale, app):
    """One member of 256 MiB: inflating it is the longest stretch that one file takes."""
    rng = random.Random(256)
    write(folder, "data/capture.bit", bitstream(rng, max(1, int((256 << 20) * scale)), 36))
    write(folder, "wavelo.exe", application(app, rng, 64))


def main():
    args = sys.argv[1:]
    scale = 1.0
    app = None
    if "--scale" in args:
        at = args.index("--scale")
        scale = float(args[at + 1])
        del args[at:at + 2]
    if "--app" in args:
        at = args.index("--app")
        app = args[at + 1]
        del args[at:at + 2]
    if len(args) != 2 or args[0] not in ("shipped", "large", "huge", "one"):
        sys.exit(__doc__)
    kind, folder = args
    os.makedirs(folder, exist_ok=True)
    if kind == "shipped":
        shipped(folder, scale, app)
    elif kind == "large":
        large(folder, scale, app)
    elif kind == "huge":
        huge(folder, scale, app)
    else:
        write(folder, "wavelo.exe", application(app, random.Random(1), 64))


if __name__ == "__main__":
    main()
