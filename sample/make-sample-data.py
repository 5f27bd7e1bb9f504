#!/usr/bin/env python3
"""Writes the synthetic binary files of the sample payload (placeholder programs and
libraries, board configuration files). Deterministic: the same bytes on every run and
every machine. The generated files are committed; the build never runs this.

Usage: sample/make-sample-data.py [PAYLOAD_DIR]   (default: sample/payload beside this script)
"""
import hashlib
import os
import struct
import sys


class Stream:
    """Pseudo-random bytes from SHA-256 in counter mode, seeded by a name."""

    def __init__(self, seed):
        self.seed = seed.encode()
        self.counter = 0
        self.pool = b""

    def bytes(self, n):
        while len(self.pool) < n:
            block = hashlib.sha256(self.seed + struct.pack("<Q", self.counter)).digest()
            self.pool += block
            self.counter += 1
        out, self.pool = self.pool[:n], self.pool[n:]
        return out

    def below(self, n):
        return int.from_bytes(self.bytes(4), "little") % n


def fpga_image(name, part, size, random_share):
    """A bitstream-like image: a header naming the design, a sync word, then frames that are
    either empty, a repeated configuration pattern, or random logic."""
    s = Stream(name)
    header = b"\x00\x09\x0f\xf0\x0f\xf0\x0f\xf0\x0f\xf0\x00\x00\x01"
    for key, text in ((b"a", name + ";UserID=0xFFFFFFFF"), (b"b", part), (b"c", "2017/02/14"), (b"d", "11:20:07")):
        data = text.encode() + b"\x00"
        header += key + struct.pack(">H", len(data)) + data
    body = bytearray(b"\xff" * 32 + b"\xaa\x99\x55\x66" + b"\x20\x00\x00\x00" * 8)
    pattern = s.bytes(16) * 8
    while len(body) < size - len(header) - 5:
        frame = s.below(100)
        if frame < random_share:
            body += s.bytes(128)
        elif frame < random_share + (100 - random_share) // 2:
            body += bytes(128)
        else:
            body += pattern
    body = bytes(body[: size - len(header) - 5])
    return header + b"e" + struct.pack(">I", len(body)) + body


def board_file(name, size):
    """A board descriptor: a small header, a register table, a calibration block."""
    s = Stream(name)
    out = bytearray(b"KRDB" + struct.pack("<HHI", 1, 3, size) + name.encode().ljust(24, b"\x00"))
    for reg in range(64):
        out += struct.pack("<HHI", 0x100 + reg * 4, 0x0003, 0x00FF00FF if reg % 3 else reg)
    while len(out) < size:
        out += s.bytes(64) if s.below(3) == 0 else struct.pack("<f", 1.0) * 16
    return bytes(out[:size])


def placeholder_program(name, size, is_dll=False):
    """Looks like a PE file from the outside (MZ, DOS stub, PE signature) and is not one:
    a stand-in for a program that the sample does not build."""
    s = Stream(name)
    dos = bytearray(b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff".ljust(0x3C, b"\x00"))
    dos += struct.pack("<I", 0x80)
    dos += b"This program cannot be run in DOS mode.\r\r\n$".ljust(0x80 - len(dos) - 4, b"\x00")
    dos = dos.ljust(0x80, b"\x00")
    characteristics = 0x2102 if is_dll else 0x0102
    pe = b"PE\x00\x00" + struct.pack("<HHIIIHH", 0x14C, 3, 0, 0, 0, 0xE0, characteristics)
    out = bytearray(dos + pe)
    out = out.ljust(0x400, b"\x00")
    code = bytearray()
    while len(code) < size // 2:
        code += s.bytes(48) + b"\x55\x8b\xec\x83\xec\x10\x53\x56\x57" + b"\xcc" * 7
    strings = b"".join(("%s: message %d\x00" % (name, i)).encode() for i in range(size // 64))
    out += code + strings
    out = out.ljust(size, b"\x00")
    return bytes(out[:size])


def import_library(name, exports, size):
    """An ar archive of the shape of an import library: member headers and symbol names."""
    s = Stream(name)
    out = bytearray(b"!<arch>\n")
    for symbol in exports:
        member = b"\x00\x00\xff\xff\x00\x00\x4c\x01" + s.bytes(8) + symbol.encode() + b"\x00" + name.encode() + b"\x00"
        header = ("%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name + "/", 0, 0, 0, "644", len(member))).encode()
        out += header + member + (b"\n" if len(member) % 2 else b"")
    return bytes(out.ljust(size, b"\x00")[:size])


CAPTURE_EXPORTS = {
    "WvCapUsb": ["WvCapUsbOpen", "WvCapUsbClose", "WvCapUsbStart", "WvCapUsbStop", "WvCapUsbRead",
                 "WvCapUsbSetRate", "WvCapUsbGetInfo", "WvCapUsbLastError"],
    "WvCapEth": ["WvCapEthOpen", "WvCapEthClose", "WvCapEthStart", "WvCapEthStop", "WvCapEthRead",
                 "WvCapEthSetRate", "WvCapEthGetInfo", "WvCapEthLastError", "WvCapEthSetAddress"],
}

FILES = {
    "wvscope.exe": lambda: placeholder_program("wvscope", 40960),
    "wvdevio.dll": lambda: placeholder_program("wvdevio", 24576, is_dll=True),
    "wv2410a.rbf": lambda: fpga_image("wv2410a", "EP4CE6E22", 36000, 30),
    "wv2410b.rbf": lambda: fpga_image("wv2410b", "EP4CE6E22", 36000, 45),
    "wv3200.rbf": lambda: fpga_image("wv3200", "EP4CE10E22", 44000, 25),
    "wv3200x.rbf": lambda: fpga_image("wv3200x", "EP4CE10E22", 44000, 60),
    "wv4100.rbf": lambda: fpga_image("wv4100", "EP4CE15F17", 52000, 35),
    "wv5200.bit": lambda: fpga_image("wv5200", "xc6slx9tqg144", 40000, 40),
    "wv5200x.bit": lambda: fpga_image("wv5200x", "xc6slx9tqg144", 40000, 70),
    "wv6400.bit": lambda: fpga_image("wv6400", "xc6slx16ftg256", 48000, 50),
    "wv2410.brd": lambda: board_file("wv2410", 3072),
    "wv3200.brd": lambda: board_file("wv3200", 4096),
    "wv5200.brd": lambda: board_file("wv5200", 5120),
    "WvCapUsb/WvCapUsb.dll": lambda: placeholder_program("WvCapUsb", 20480, is_dll=True),
    "WvCapUsb/WvCapUsb.lib": lambda: import_library("WvCapUsb.dll", CAPTURE_EXPORTS["WvCapUsb"], 2560),
    "WvCapEth/WvCapEth.dll": lambda: placeholder_program("WvCapEth", 22528, is_dll=True),
    "WvCapEth/WvCapEth.lib": lambda: import_library("WvCapEth.dll", CAPTURE_EXPORTS["WvCapEth"], 2816),
    "driver/KorvelCDMUninst.exe": lambda: placeholder_program("KorvelCDMUninst", 16384),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    payload = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "payload")
    for relative, make in FILES.items():
        path = os.path.join(payload, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(make())
    print("wrote %d files under %s" % (len(FILES), payload))


if __name__ == "__main__":
    main()
