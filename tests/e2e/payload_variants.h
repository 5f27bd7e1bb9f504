// The sample payload as the build packed it, installed files checked against a payload, and
// copies of the built installer that carry another payload in its resources.
#pragma once
#include <string>
#include <vector>

struct Payload {
    std::string manifest;
    std::string bundle;
    std::vector<std::string> paths;
    std::vector<unsigned> crcs;
    std::vector<size_t> offsets;  // member starts, and the bundle's end last
};

Payload SamplePayload();
// A payload of these files (manifest paths such as ".\\dir\\name", and their contents).
Payload PayloadOf(const std::vector<std::pair<std::string, std::string>>& files);
// The payload without its file at this manifest path (its line and its member).
Payload PayloadWithout(const Payload& payload, const std::string& path);

// The payload with the CRC listed for the entry at index one bit off: its file is written
// whole, then fails the check.
Payload PayloadWithWrongCrc(const Payload& payload, size_t index);

// The content of the payload's file at index, as an installation writes it.
std::string PayloadFileBytes(const Payload& payload, size_t index);
// bytes with four more appended, chosen so that the whole has this CRC-32: any content passes
// for any file by its CRC.
std::string WithForcedCrc(const std::string& bytes, unsigned crc);

// Files in place under dir (ending with a backslash) with their listed CRC.
int VerifiedFiles(const std::string& dir, const Payload& payload);

// A copy of the built installer at exe carrying this manifest and bundle instead of its own.
bool InstallerWithPayload(const std::string& exe, const std::string& manifest, const std::string& bundle);
