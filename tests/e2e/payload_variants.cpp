#include "payload_variants.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include "installer_run.h"
#include "payload/manifest.h"
#include "support/payload_resources.h"
#include "support/temp_dir.h"

namespace {
Payload PayloadFrom(const std::string& manifest, const std::string& bundle)
{
    Payload payload;
    payload.manifest = manifest;
    payload.bundle = bundle;
    int count = 0;
    ManifestEntry** list = ReadManifestEntries(payload.manifest.data(), (int)payload.manifest.size(), &count);
    size_t offset = 0;
    for (ManifestEntry** slot = list; slot && *slot; slot++) {
        payload.paths.push_back((*slot)->path);
        payload.crcs.push_back((*slot)->crc);
        payload.offsets.push_back(offset);
        offset += (size_t)(*slot)->packedSize;
    }
    payload.offsets.push_back(offset);
    FreeManifest(list);
    return payload;
}

std::string GzipMember(const std::string& content)
{
    z_stream stream = {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string member(deflateBound(&stream, (uLong)content.size()) + 32, '\0');
    stream.next_in = (Bytef*)content.data();
    stream.avail_in = (uInt)content.size();
    stream.next_out = (Bytef*)&member[0];
    stream.avail_out = (uInt)member.size();
    deflate(&stream, Z_FINISH);
    member.resize(stream.total_out);
    deflateEnd(&stream);
    return member;
}
}  // namespace

Payload SamplePayload()
{
    std::string manifest, bundle;
    ReadFileBytes(BuildArtefact("WAVELO_PAYLOAD_MANIFEST"), &manifest);
    ReadFileBytes(BuildArtefact("WAVELO_PAYLOAD_BUNDLE"), &bundle);
    return PayloadFrom(manifest, bundle);
}

Payload PayloadOf(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string manifest = "# WAVELO RELEASE Z92 \r\n";
    std::string bundle;
    for (const auto& file : files) {
        std::string member = GzipMember(file.second);
        unsigned crc = crc32(0, (const Bytef*)file.second.data(), (uInt)file.second.size());
        char line[600];
        snprintf(line, sizeof line, "00 %9d %9d %08x \"%s\"\r\n", (int)file.second.size(), (int)member.size(), crc,
                 file.first.c_str());
        manifest += line;
        bundle += member;
    }
    return PayloadFrom(manifest, bundle);
}

Payload PayloadWithout(const Payload& payload, const std::string& path)
{
    std::string manifest;
    std::string bundle;
    size_t lineStart = 0;
    while (lineStart < payload.manifest.size()) {
        size_t lineEnd = payload.manifest.find('\n', lineStart);
        lineEnd = lineEnd == std::string::npos ? payload.manifest.size() : lineEnd + 1;
        std::string line = payload.manifest.substr(lineStart, lineEnd - lineStart);
        if (line.find("\"" + path + "\"") == std::string::npos)
            manifest += line;
        lineStart = lineEnd;
    }
    for (size_t i = 0; i < payload.paths.size(); i++)
        if (payload.paths[i] != path)
            bundle += payload.bundle.substr(payload.offsets[i], payload.offsets[i + 1] - payload.offsets[i]);
    return PayloadFrom(manifest, bundle);
}

Payload PayloadWithWrongCrc(const Payload& payload, size_t index)
{
    std::string manifest = payload.manifest;
    char listed[16];
    char altered[16];
    snprintf(listed, sizeof listed, " %08x ", payload.crcs[index]);
    snprintf(altered, sizeof altered, " %08x ", payload.crcs[index] ^ 1u);
    // The entry's own line: the CRC stands before its quoted path.
    size_t line = manifest.find("\"" + payload.paths[index] + "\"");
    size_t at = line == std::string::npos ? line : manifest.rfind(listed, line);
    if (at != std::string::npos)
        manifest.replace(at, strlen(altered), altered);
    return PayloadFrom(manifest, payload.bundle);
}

std::string PayloadFileBytes(const Payload& payload, size_t index)
{
    z_stream stream = {};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = (Bytef*)payload.bundle.data() + payload.offsets[index];
    stream.avail_in = (uInt)(payload.offsets[index + 1] - payload.offsets[index]);
    std::string content;
    int status = Z_OK;
    while (status == Z_OK) {
        unsigned char piece[65536];
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        content.append((const char*)piece, sizeof piece - stream.avail_out);
    }
    inflateEnd(&stream);
    return content;
}

std::string WithForcedCrc(const std::string& bytes, unsigned crc)
{
    // The register after each appended byte b is (r >> 8) ^ T[(r ^ b) & 0xFF]; the top bytes of
    // the table's entries all differ, so from the register wanted at the end the four table
    // indices follow backwards, and from the register after bytes the four bytes that reach them.
    unsigned table[256];
    for (unsigned n = 0; n < 256; n++) {
        unsigned value = n;
        for (int bit = 0; bit < 8; bit++)
            value = value & 1 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        table[n] = value;
    }
    unsigned char indices[4];
    unsigned wanted = ~crc;
    for (int i = 3; i >= 0; i--) {
        unsigned n = 0;
        while (table[n] >> 24 != wanted >> 24)
            n++;
        indices[i] = (unsigned char)n;
        wanted = (wanted ^ table[n]) << 8;
    }
    unsigned state = ~(unsigned)crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
    std::string forced = bytes;
    for (unsigned char index : indices) {
        unsigned char appended = (unsigned char)((state ^ index) & 0xFF);
        forced += (char)appended;
        state = (state >> 8) ^ table[index];
    }
    return forced;
}

int VerifiedFiles(const std::string& dir, const Payload& payload)
{
    // Read here, not with the product's own routine, so that missing files leave no trace
    // lines; in pieces, so that a file of hundreds of megabytes needs no memory of its size.
    int verified = 0;
    std::vector<unsigned char> piece(1 << 20);
    for (size_t i = 0; i < payload.paths.size(); i++) {
        FILE* file = fopen((dir + payload.paths[i]).c_str(), "rb");
        if (!file)
            continue;
        uLong crc = crc32(0, Z_NULL, 0);
        size_t count;
        while ((count = fread(piece.data(), 1, piece.size(), file)) > 0)
            crc = crc32(crc, piece.data(), (uInt)count);
        verified += !ferror(file) && crc == payload.crcs[i];
        fclose(file);
    }
    return verified;
}

bool InstallerWithPayload(const std::string& exe, const std::string& manifest, const std::string& bundle)
{
    return CopyInstallerWithPayload(BuildArtefact("WAVELO_SETUP_EXE"), exe, manifest, bundle);
}
