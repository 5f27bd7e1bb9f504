#!/usr/bin/env python3
"""Lays out a real application folder for the benchmark from the Debian packages pinned in
bench/real-app.list: the same files on every run.

Usage: bench/real-app.py DIR --cache DEBDIR [--app EXE]
  DIR        the folder to write (emptied first)
  --cache    where the .deb files are kept; a missing one is fetched with apt-get download,
             and every one must match its pinned SHA-256
  --app EXE  a real program to install as wavelo.exe (the installer starts it at the end)

The folder is laid out as the application's Windows build installs it: usr/ dropped and the
multiarch library folder folded into lib/ (lib/geany holds the plugins, include/geany the
plugin headers, share/locale the language files, share/geany the data, share/doc the
manuals). What only a Debian system uses is left out: symbolic links, the program's own
launcher (wavelo.exe stands in for it), the Debian changelogs, menu entries, manual pages,
pkg-config and lintian files.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Prefixes of package paths that stay out of the folder, and the renamings of the rest.
LEFT_OUT = ("usr/bin/", "usr/share/applications/", "usr/share/man/", "usr/share/lintian/",
            "usr/share/doc-base/", "usr/lib/x86_64-linux-gnu/pkgconfig/")
RENAMED = (("usr/lib/x86_64-linux-gnu/", "lib/"), ("usr/", ""))


def pins():
    with open(os.path.join(HERE, "real-app.list")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, version, arch, digest = line.split()
                yield name, version, arch, digest


def deb_name(name, version, arch):
    return "%s_%s_%s.deb" % (name, version.replace(":", "%3a"), arch)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def fetch(cache):
    os.makedirs(cache, exist_ok=True)
    missing = [p for p in pins() if not os.path.exists(os.path.join(cache, deb_name(*p[:3])))]
    if missing:
        # As root apt would hand the download to its _apt user, which cannot write here.
        command = ["apt-get", "-q", "-o", "APT::Sandbox::User=root", "download"]
        command += ["%s:%s=%s" % (name, arch, version) for name, version, arch, _ in missing]
        # Lists older than the pinned versions, or none yet: fetched once, then a second try.
        if (subprocess.run(command, cwd=cache, stdout=subprocess.DEVNULL).returncode != 0 and
                (subprocess.run(["apt-get", "update", "-qq"]).returncode != 0 or
                 subprocess.run(command, cwd=cache, stdout=subprocess.DEVNULL).returncode != 0)):
            sys.exit("real-app: apt-get download failed (after apt-get update, a version that "
                     "Debian no longer serves can be had from its snapshot archive)")
    for name, version, arch, digest in pins():
        path = os.path.join(cache, deb_name(name, version, arch))
        if sha256(path) != digest:
            sys.exit("real-app: %s is not the pinned package (SHA-256 differs)" % path)


def place(relative):
    """The path in the application folder of a path in a package, or None."""
    if relative.startswith(LEFT_OUT) or "/changelog.Debian" in relative or "/NEWS.Debian" in relative:
        return None
    for old, new in RENAMED:
        if relative.startswith(old):
            return new + relative[len(old):]
    return relative


def lay_out(cache, folder, app):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(folder))) as work:
        for name, version, arch, _ in pins():
            unpacked = os.path.join(work, name)
            subprocess.run(["dpkg-deb", "-x", os.path.join(cache, deb_name(name, version, arch)), unpacked],
                           check=True)
            for top, _, files in os.walk(unpacked):
                for file in sorted(files):
                    source = os.path.join(top, file)
                    if os.path.islink(source):
                        continue
                    target = place(os.path.relpath(source, unpacked).replace(os.sep, "/"))
                    if target is None:
                        continue
                    full = os.path.join(folder, *target.split("/"))
                    if os.path.exists(full):
                        sys.exit("real-app: two packages hold %s" % target)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    shutil.copyfile(source, full)
    if app:
        shutil.copyfile(app, os.path.join(folder, "wavelo.exe"))


def main():
    args = sys.argv[1:]
    options = {}
    for option in ("--cache", "--app"):
        if option in args:
            at = args.index(option)
            options[option] = args[at + 1]
            del args[at:at + 2]
    if len(args) != 1 or "--cache" not in options:
        sys.exit(__doc__)
    fetch(options["--cache"])
    lay_out(options["--cache"], args[0], options.get("--app"))


if __name__ == "__main__":
    main()
