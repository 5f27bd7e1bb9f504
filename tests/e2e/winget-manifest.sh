#!/usr/bin/env bash
# The winget manifest as scripts/build --winget-url writes it, in a build directory of its own
# (a blank in its path) with a small payload: it parses as YAML, carries the SHA-256 of the
# program as shipped (the signed one when --sign is given, the plain copy otherwise), the URL,
# the build's version, the deployment guide's switches (no Custom, which winget passes in every
# mode; Repair with RepairBehavior installer) and the winget responses of its table of exit
# codes, the product code that its detection rule names, and the licence as agreement. Where
# winget's published JSON schema of the singleton manifest 1.10.0 is on the machine
# (WAVELO_WINGET_SCHEMA, else build/third_party/winget-schema/manifest.singleton.1.10.0.json),
# the manifest must validate against it (draft 7) and a spoilt copy must not. A build without
# --winget-url leaves no manifest behind, and a URL winget cannot take is refused before anything
# is built.
# usage: winget-manifest.sh   (environment as for every test)
set -euo pipefail
root=${WAVELO_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
schema=${WAVELO_WINGET_SCHEMA:-$(dirname "${WAVELO_BUILD_DIR:?}")/third_party/winget-schema/manifest.singleton.1.10.0.json}
export WAVELO_BUILD="$work/build dir"
manifest=$WAVELO_BUILD/wavelo-setup.winget.yaml
url=https://downloads.example.com/wavelo/2.3.4.5/wavelo-setup.exe
mkdir "$work/payload"
printf 'MZ app' >"$work/payload/wavelo.exe"
printf 'readme' >"$work/payload/readme.txt"
# A throwaway code-signing certificate: the signature only has to change the file's bytes.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Wavelo Test" -addext extendedKeyUsage=codeSigning \
  -keyout "$work/signer.key" -out "$work/signer.pem" 2>/dev/null
openssl pkcs12 -export -in "$work/signer.pem" -inkey "$work/signer.key" -passout pass: -out "$work/signer.pfx"
unset WAVELO_SIGN_PASSWORD

build() {  # log, then scripts/build arguments
  local log=$1
  shift
  "$root/scripts/build" --installer-only --payload "$work/payload" --version 2.3.4.5 "$@" >"$log" 2>&1 ||
    { tail -20 "$log"; fail "scripts/build $*"; }
}

# Checks the manifest against the installer whose SHA-256 it must carry and against the guide.
check() {  # installer, the other installer (whose hash it must not carry)
  python3 - "$manifest" "$1" "$2" "$url" "$root/docs/deployment.md" "$root/resources/licence.txt" <<'PY'
import hashlib, re, sys
import yaml
manifest_path, shipped, other, url, guide_path, licence_path = sys.argv[1:]
manifest = yaml.safe_load(open(manifest_path, encoding="utf-8"))
guide = open(guide_path, encoding="utf-8").read()
problems = []
def expect(what, found, wanted):
    if found != wanted:
        problems.append("%s: %r, not %r" % (what, found, wanted))
def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest().upper()
# The rows of the guide's table whose header row starts with header, as lists of cells.
def table(header):
    lines = guide.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(header))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            return rows
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows

for key in ("PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
            "ShortDescription", "Installers", "ManifestType", "ManifestVersion"):
    if key not in manifest:
        problems.append("no " + key)
expect("ManifestType", manifest.get("ManifestType"), "singleton")
expect("ManifestVersion", manifest.get("ManifestVersion"), "1.10.0")
expect("ManifestVersion named in the guide", "`ManifestVersion: %s`" % manifest.get("ManifestVersion") in guide, True)
expect("PackageVersion", manifest.get("PackageVersion"), "2.3.4.5")
expect("the agreement", manifest["Agreements"][0]["Agreement"], open(licence_path, encoding="ascii").read())
installers = manifest["Installers"]
expect("installers", len(installers), 1)
installer = installers[0]
expect("InstallerUrl", installer["InstallerUrl"], url)
expect("InstallerSha256", installer["InstallerSha256"], sha256(shipped))
if sha256(shipped) == sha256(other):
    problems.append("the shipped installer and the other one are the same file")
expect("InstallerType, Scope, Architecture, ElevationRequirement",
       [installer.get(key) for key in ("InstallerType", "Scope", "Architecture", "ElevationRequirement")],
       ["exe", "machine", "x86", "elevatesSelf"])
switches = {row[0]: row[1].strip("`") for row in table("| Switch | Value |")}
expect("InstallerSwitches (the guide's table)", installer["InstallerSwitches"], switches)
# winget repair runs the downloaded installer with the Repair switch: /S goes where the entry is.
expect("RepairBehavior", installer.get("RepairBehavior"), "installer")
expect("RepairBehavior named in the guide", "`RepairBehavior: installer`" in guide, True)
expect("the Repair switch", installer["InstallerSwitches"].get("Repair"), "/S")
# winget passes Custom in every mode: /DRIVER there would start the vendor's window in each run.
expect("a Custom switch", "Custom" in installer["InstallerSwitches"], False)
responses = {int(row[0]): row[4].strip("`") for row in table("| Code | Meaning | Configuration Manager | Intune | winget |")
             if row[4].startswith("`")}
expect("the guide's codes", sorted(responses), [2, 3, 112, 1618, 3010])
expect("ExpectedReturnCodes (the guide's table)",
       {code["InstallerReturnCode"]: code["ReturnResponse"] for code in installer["ExpectedReturnCodes"]}, responses)
detection = guide[guide.index("## Detection rule"):guide.index("### The driver's clause")]
entry = re.search(r"`SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\([^`]+)`", detection).group(1)
expect("ProductCode (the guide's detection key)", installer["ProductCode"], entry)
expect("AppsAndFeaturesEntries' ProductCode", [e["ProductCode"] for e in installer["AppsAndFeaturesEntries"]], [entry])
expect("AppsAndFeaturesEntries' Publisher", installer["AppsAndFeaturesEntries"][0]["Publisher"], manifest["Publisher"])
for problem in problems:
    print("FAIL: " + problem)
sys.exit(1 if problems else 0)
PY
}

# The manifest against winget's published schema, when it is here; a copy with a repair method
# winget does not know must fail it, so that a validator that takes everything cannot pass.
check_schema() {
  if [ ! -f "$schema" ]; then
    echo "schema check: skipped, winget's published schema is not on this machine ($schema)"
    return 0
  fi
  python3 - "$manifest" "$schema" <<'PY'
import hashlib, json, sys
import jsonschema, yaml
manifest_path, schema_path = sys.argv[1:]
schema_bytes = open(schema_path, "rb").read()
schema = json.loads(schema_bytes)
if schema.get("$id") != "https://aka.ms/winget-manifest.singleton.1.10.0.schema.json" or \
        schema.get("$schema") != "http://json-schema.org/draft-07/schema#":
    print("FAIL: %s is not winget's singleton manifest schema 1.10.0 (draft 7)" % schema_path)
    sys.exit(1)
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
manifest = yaml.safe_load(open(manifest_path, encoding="utf-8"))
problems = ["%s: %s" % ("/".join(map(str, error.absolute_path)), error.message)
            for error in validator.iter_errors(manifest)]
spoilt = json.loads(json.dumps(manifest))
spoilt["Installers"][0]["RepairBehavior"] = "reinstall"
if validator.is_valid(spoilt):
    problems.append("a manifest with RepairBehavior reinstall passes the schema")
for problem in problems:
    print("FAIL: schema: " + problem)
print("schema check: sha256 %s, %d problems" % (hashlib.sha256(schema_bytes).hexdigest(), len(problems)))
sys.exit(1 if problems else 0)
PY
}

# Signed: the hash is the signed program's, not the unsigned one's beside it.
build "$work/signed.log" --sign "$work/signer.pfx" --winget-url "$url"
check "$WAVELO_BUILD/wavelo-setup.exe" "$WAVELO_BUILD/win/wavelo-setup.exe" || fail "the manifest of the signed build"
check_schema || fail "the manifest of the signed build against winget's schema"
echo "signed build: $(grep -m1 InstallerSha256 "$manifest" | sed 's/^ *//')"
cp "$WAVELO_BUILD/wavelo-setup.exe" "$work/signed.exe"
# Unsigned, the same program: the hash is the plain copy's.
build "$work/plain.log" --winget-url "$url"
cmp -s "$WAVELO_BUILD/wavelo-setup.exe" "$WAVELO_BUILD/win/wavelo-setup.exe" || fail "the unsigned build is not the plain copy"
check "$WAVELO_BUILD/wavelo-setup.exe" "$work/signed.exe" || fail "the manifest of the unsigned build"
check_schema || fail "the manifest of the unsigned build against winget's schema"
echo "unsigned build: $(grep -m1 InstallerSha256 "$manifest" | sed 's/^ *//')"
# Without --winget-url: no manifest, not even the last build's.
build "$work/none.log"
[ ! -e "$manifest" ] || fail "a build without --winget-url left a manifest"

# URLs winget cannot take: one line, exit 2, before any build (a build directory of its own).
export WAVELO_BUILD="$work/refused"
for bad in "ftp://downloads.example.com/wavelo-setup.exe" "https://downloads.example.com/wavelo setup.exe" \
           "https://downloads.example.com/it's.exe" "downloads.example.com/wavelo-setup.exe"; do
  status=0
  "$root/scripts/build" --winget-url "$bad" >/dev/null 2>"$work/errors.txt" || status=$?
  [ "$status" -eq 2 ] && [ "$(wc -l <"$work/errors.txt")" -eq 1 ] && grep -qF "download URL" "$work/errors.txt" ||
    { cat "$work/errors.txt"; fail "--winget-url '$bad': exit $status"; }
  [ ! -e "$WAVELO_BUILD/host" ] || fail "--winget-url '$bad': a build was started"
done
echo "refused before building: 4 URLs winget cannot take"
