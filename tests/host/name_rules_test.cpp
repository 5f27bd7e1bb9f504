// One judgement of names for the packer and the installer: every path the packer lists, the
// installer's manifest parser lists too, in a single-byte and in a double-byte code page; and
// the tables that the two once kept apart agree.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "code_page.h"
#include "common/name_rules.h"
#include "path_rules.h"
#include "payload/manifest.h"

namespace {
// The code page the parser runs in, as Windows would give it: Windows' tables are the
// packer's (tests/packer/code-pages.sh).
NameCodePage ParserCodePage;

void ParseIn(int codePage)
{
    const CodePage* found = FindCodePage(codePage);
    REQUIRE(found != nullptr);
    ParserCodePage = *NameEncoder(*found).nameCodePage();
}
}  // namespace

const NameCodePage* AnsiNameCodePage()
{
    return &ParserCodePage;
}

namespace {
// The paths the parser lists from a manifest holding this one entry.
std::vector<std::string> Listed(const std::string& path)
{
    std::string text = "# WAVELO RELEASE Z92 \r\n00 1 21 00000000 \"" + path + "\"\r\n";
    int count = 0;
    ManifestEntry** list = ReadManifestEntries(text.data(), (int)text.size(), &count);
    REQUIRE(list != nullptr);
    std::vector<std::string> paths;
    for (ManifestEntry** slot = list; *slot; slot++)
        paths.push_back((*slot)->path);
    FreeManifest(list);
    return paths;
}

// The path in the code page's bytes, whatever the packer makes of it.
std::string EncodedPath(const std::vector<std::string>& components, const NameEncoder& encoder)
{
    std::vector<std::string> encoded;
    for (const std::string& component : components) {
        std::string problem;
        std::optional<std::string> bytes = encoder.Encode(component, &problem);
        REQUIRE(bytes);
        encoded.push_back(*bytes);
    }
    return ManifestPath(encoded);
}

struct Name {
    std::vector<std::string> components;  // UTF-8, as below the payload folder
    int codePage;
    std::string manifestPath;  // the packer's bytes; empty: refused
    std::string refusal;       // part of the reason
};

const Name Names[] = {
    {{"readme.txt"}, 1252, ".\\readme.txt", ""},
    {{"Notes; draft.txt"}, 1252, ".\\Notes; draft.txt", ""},
    {{"%#$,=[]@&~^!`{}.txt"}, 1252, ".\\%#$,=[]@&~^!`{}.txt", ""},
    {{"M\u00fcller.txt"}, 1252, ".\\M\xfcller.txt", ""},
    {{"caf\u00e9", "\u20ac.txt"}, 1252, ".\\caf\xe9\\\x80.txt", ""},
    // 表 and ソ end in 0x5C, ポ in 0x7C: a backslash and a bar by themselves.
    {{"\u8868", "a.txt"}, 932, ".\\\x95\x5c\\a.txt", ""},
    {{"\u30bd\u30d5\u30c8", "\u30dd.txt"}, 932, ".\\\x83\x5c\x83\x74\x83\x67\\\x83\x7c.txt", ""},
    {{"\u8868..x"}, 932, ".\\\x95\x5c..x", ""},
    {{"\uff71\uff3c.txt"}, 932, ".\\\xb1\x81\x5f.txt", ""},  // half-width katakana, full-width backslash
    {{"\u00e9.txt"}, 932, "", "U+00E9 (\u00e9), which code page 932 lacks"},
    {{"\u00a5.txt"}, 932, "", "U+00A5 (\u00a5), which code page 932 lacks"},  // iconv would write 0x5C
    {{"\u8868.txt"}, 1252, "", "U+8868 (\u8868), which code page 1252 lacks"},
    {{"\u03a9.txt"}, 1252, "", "U+03A9 (\u03a9), which code page 1252 lacks"},
    // iconv writes these as a letter and a combining mark, two characters for Windows.
    {{"\u1ec7.txt"}, 1258, "", "U+1EC7 (\u1ec7), which code page 1258 lacks"},
    {{"\u00c3.txt"}, 1258, "", "U+00C3 (\u00c3), which code page 1258 lacks"},
    {{"a\xc2\x85" "b"}, 1252, "", "U+0085, which code page 1252 lacks"},
    {{"bad\xff.txt"}, 1252, "", "not UTF-8"},
    {{"CONIN$"}, 1252, "", "device name"},
    {{"conout$.log"}, 1252, "", "device name"},
    {{"COM\u00b9.txt"}, 1252, "", "device name"},
    {{"lpt\u00b3"}, 1252, "", "device name"},
    {{"sub", "Com\u00b2 .log"}, 1254, "", "device name"},
    {{"LPT\u00b2"}, 1253, "", "device name"},
    {{"COM\u00b9"}, 1253, "", "U+00B9 (\u00b9), which code page 1253 lacks"},
    {{"COM\u00b3.txt"}, 949, "", "device name"},         // a double-byte superscript
    {{"COM\uff79.txt"}, 932, ".\\COM\xb9.txt", ""},  // the byte of 1252's superscript one is a katakana here
    {{"COM\u00b9\u00b9"}, 1252, ".\\COM\xb9\xb9", ""},
    {{"\u8868", "nul.txt"}, 932, "", "device name"},
    {{"notes."}, 1252, "", "ends with a dot or blank"},
    {{"\u8868."}, 932, "", "ends with a dot or blank"},
    {{"colon:x.txt"}, 1252, "", "character :"},
    {{"quote\"name.txt"}, 1252, "", "quote"},
    {{"back\\slash.txt"}, 1252, "", "character \\"},
    {{"..\\up.txt"}, 1252, "", "climbs out"},
    {{"a", "", "b"}, 1252, "", "empty name"},
};
}  // namespace

TEST_CASE("every path the packer lists, the installer's parser lists as it stands")
{
    for (const Name& name : Names) {
        std::string shown;
        for (const std::string& c : name.components)
            shown += "\\" + c;
        CAPTURE(shown);
        CAPTURE(name.codePage);
        ParseIn(name.codePage);
        NameEncoder encoder(*FindCodePage(name.codePage));
        std::string problem;
        std::optional<std::string> path = ManifestPathFor(name.components, encoder, &problem);
        CAPTURE(problem);
        if (name.manifestPath.empty()) {
            CHECK_FALSE(path);
            CHECK(problem.find(name.refusal) != std::string::npos);
            // One list of device names: what the packer refuses as one, the parser refuses.
            if (name.refusal == "device name")
                CHECK(Listed(EncodedPath(name.components, encoder)).empty());
        } else {
            REQUIRE(path);
            CHECK(*path == name.manifestPath);
            CHECK(Listed(*path) == std::vector<std::string>{*path});
        }
    }
}

TEST_CASE("the parser finds separators between characters of a double-byte code page")
{
    struct Case {
        const char* path;
        bool listedIn1252;
        bool listedIn932;
    };
    const Case cases[] = {
        {".\\\x95\x5c\\a.txt", false, true},       // 表\a.txt: an empty name only when read byte by byte
        {".\\\x95\x5c..\\a.txt", false, false},    // 表..\a.txt: Windows drops the dots of 表..: another spelling
        {".\\\x95\x5c\x43ON\\a.txt", false, true}, // 表CON
        {".\\\x95\x5c\\..\\a.txt", false, false},  // 表\..\a.txt climbs out in both
        {".\\\x95\x5c\\CON", false, false},
        {".\\\x95", true, true},                  // a lead byte at the end stands alone
        {".\\\x95\x5c", false, true},
        {".\\CONIN$", false, false},              // a device the packer already refused
        {".\\a.", false, false},                  // Windows drops the dot: another spelling, as the packer refuses it
    };
    for (const Case& c : cases) {
        const std::string path = c.path;
        CAPTURE(path);
        ParseIn(1252);
        CHECK(Listed(c.path).size() == (c.listedIn1252 ? 1u : 0u));
        ParseIn(932);
        CHECK(Listed(c.path).size() == (c.listedIn932 ? 1u : 0u));
    }
}
