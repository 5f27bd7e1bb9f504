// The manifest parser against hand-made texts: line endings, field forms, paths, comments
// and the end of the parse at the first line that is not an entry.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "payload/manifest.h"
#include "support/trace_capture.h"

namespace {
const char Header[] = "# WAVELO RELEASE Z92 \r\n";

struct Parsed {
    std::vector<std::string> paths;
    std::vector<ManifestEntry> fields;  // path pointers not kept
    std::string trace;
};

Parsed Parse(const std::string& text)
{
    Parsed parsed;
    TraceCapture capture;
    ManifestEntry** list = ParseManifest(text.data(), (int)text.size());
    parsed.trace = capture.Stop();
    REQUIRE(list != nullptr);
    for (ManifestEntry** slot = list; *slot; slot++) {
        parsed.paths.push_back((*slot)->path);
        parsed.fields.push_back(**slot);
    }
    FreeManifest(list);
    return parsed;
}

std::string Entry(const std::string& path)
{
    return "00         3        23 352441c2 \"" + path + "\"\r\n";
}
}  // namespace

TEST_CASE("an entry line yields its five fields")
{
    Parsed parsed = Parse(std::string(Header) + "# Manifest V 100\r\n#\r\n" +
                          "02     10693      4567 0a0b0c0d \".\\driver\\setup.exe\"\r\n# end\r\n");
    REQUIRE(parsed.fields.size() == 1);
    CHECK(parsed.fields[0].flags == 2);
    CHECK(parsed.fields[0].size == 10693);
    CHECK(parsed.fields[0].packedSize == 4567);
    CHECK(parsed.fields[0].crc == 0x0a0b0c0du);
    CHECK(parsed.paths[0] == ".\\driver\\setup.exe");
    CHECK(parsed.trace == "Manifest has 1 entries\n");
}

TEST_CASE("which lines are entries")
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> paths;
    };
    const std::string a = Entry(".\\a.txt");
    const std::string b = Entry(".\\b.txt");
    const Case cases[] = {
        {"empty text", "", {}},
        {"header only", "# WAVELO RELEASE Z92 ", {}},
        {"an entry as the first line is the header", a + b, {".\\b.txt"}},
        {"LF line ends", "h\n00 3 23 352441c2 \".\\a.txt\"\n00 3 23 1 \"b\"\n", {".\\a.txt", "b"}},
        {"CR line ends", "h\r00 3 23 1 \"a\"\r00 3 23 1 \"b\"", {"a", "b"}},
        {"blank lines between", "h\r\n\r\n\n\r00 3 23 1 \"a\"\r\n\r\n\r\n00 3 23 1 \"b\"\r\n", {"a", "b"}},
        {"text starting with a line break: empty header", "\r\n00 3 23 1 \"a\"", {"a"}},
        {"tabs and blanks between fields", "h\n\t00 \t 3\t\t23   0x1\t\"a\"\n", {"a"}},
        {"0x prefixes", "h\n0x02 3 23 0x352441c2 \"a\"\n", {"a"}},
        {"path with blanks", "h\n00 3 23 1 \".\\my file.txt\"\n", {".\\my file.txt"}},
        {"single quotes", "h\n00 3 23 1 '.\\a.txt'\n", {".\\a.txt"}},
        {"any opening delimiter", "h\n00 3 23 1 x.\\a.txt\"\n", {".\\a.txt"}},
        {"a quote inside ends the path", "h\n00 3 23 1 \".\\a'b.txt\"\n", {".\\a"}},
        {"text after the closing quote ignored", "h\n00 3 23 1 \"a\" trailing\n", {"a"}},
        {"empty path ends the parse", "h\n00 3 23 1 \"a\"\n00 3 23 1 \"\"\n00 3 23 1 \"b\"\n", {"a"}},
        {"no closing quote ends the parse", "h\n00 3 23 1 \"a\n00 3 23 1 \"b\"\n", {}},
        {"four fields end the parse", "h\n00 3 23 1\n00 3 23 1 \"b\"\n", {}},
        {"blanks before # are no comment", "h\n00 3 23 1 \"a\"\n  # note\n00 3 23 1 \"b\"\n", {"a"}},
        {"entries after # end are listed", "h\n# end\n00 3 23 1 \"a\"\n", {"a"}},
        {"comment lines skipped", "h\n#\n# Fri Feb 17 09:39:52 2017\n00 3 23 1 \"a\"\n", {"a"}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Parsed parsed = Parse(c.text);
        CHECK(parsed.paths == c.paths);
        CHECK(parsed.trace == "Manifest has " + std::to_string(c.paths.size()) + " entries\n");
    }
}

TEST_CASE("a null text is an empty manifest")
{
    TraceCapture capture;
    ManifestEntry** list = ParseManifest(nullptr, 0);
    CHECK(capture.Stop() == "Manifest has 0 entries\n");
    REQUIRE(list != nullptr);
    CHECK(list[0] == nullptr);
    FreeManifest(list);
    FreeManifest(nullptr);
}

TEST_CASE("the list grows in steps of 20 and always ends with a null slot")
{
    for (int count : {19, 20, 21, 40, 41, 100}) {
        CAPTURE(count);
        std::string text = Header;
        for (int i = 0; i < count; i++)
            text += Entry(".\\f" + std::to_string(i));
        Parsed parsed = Parse(text);
        REQUIRE(parsed.paths.size() == (size_t)count);
        CHECK(parsed.paths.back() == ".\\f" + std::to_string(count - 1));
    }
}

TEST_CASE("lines and paths at and beyond the buffers")
{
    auto withPath = [](size_t length) { return std::string("h\n00 3 23 1 \"") + std::string(length, 'p') + "\"\n"; };
    CHECK(Parse(withPath(259)).paths.size() == 1);
    CHECK(Parse(withPath(260)).paths.empty());
    CHECK(Parse(withPath(5000)).paths.empty());

    const std::string entry = "00 3 23 1 \"a\"";
    auto padded = [&](size_t length) { return "h\n" + entry + std::string(length - entry.size(), ' ') + "\n" + Entry("b"); };
    CHECK(Parse(padded(458)).paths == std::vector<std::string>{"a", "b"});
    CHECK(Parse(padded(459)).paths.empty());
    CHECK(Parse(std::string(100000, 'h') + "\n" + Entry("a")).paths == std::vector<std::string>{"a"});
}

TEST_CASE("paths that would leave the installation directory end the parse")
{
    const char* unsafe[] = {"..\\evil.dll", ".\\sub\\..\\..\\evil.dll", "C:\\Windows\\evil.dll", "\\evil.dll",
                            "\\\\server\\share\\x", "/etc/x", "../x", "a.txt:stream", "c:evil", ".\\CON", "nul.txt",
                            "sub\\com1", "LPT9.log", ".\\...\\x", ".\\.. \\x", ".\\..\t\\x",
                            ".\\ \\x", "CON .txt", ".\\a\\\\b", ".\\sub\\", ".\\a.", ".\\sub/x", ".\\a "};
    for (const char* path : unsafe) {
        CAPTURE(path);
        CHECK(Parse(std::string(Header) + Entry(".\\ok") + Entry(path) + Entry(".\\after")).paths ==
              std::vector<std::string>{".\\ok"});
    }
    const char* safe[] = {".\\a..b", ".\\..a", "console.txt", ".\\com10", ".\\sub\\.\\x", "plain", ".\\.a b"};
    for (const char* path : safe) {
        CAPTURE(path);
        CHECK(Parse(std::string(Header) + Entry(path)).paths == std::vector<std::string>{path});
    }
}

// Windows takes the superscript digits for digits in port names. The test runs in code page
// 1252, where they are 0xB9, 0xB2 and 0xB3; dbcs_test reads 0xB9 as the katakana it is in 932.
TEST_CASE("ports named with a superscript digit in the ANSI code page end the parse")
{
    REQUIRE(GetACP() == 1252);
    const char* ports[] = {"COM\xb9.txt", ".\\lpt\xb3", "sub\\Com\xb2 .log", "LPT\xb2\\x.txt", ".\\com\xb3"};
    for (const char* path : ports) {
        CAPTURE(path);
        CHECK(Parse(std::string(Header) + Entry(".\\ok") + Entry(path) + Entry(".\\after")).paths ==
              std::vector<std::string>{".\\ok"});
    }
    // Two superscripts, a fraction, a letter after, the digit first.
    const char* others[] = {".\\COM\xb9\xb9", ".\\COM\xbc", ".\\LPT\xb9x", ".\\\xb9" "COM"};
    for (const char* path : others) {
        CAPTURE(path);
        CHECK(Parse(std::string(Header) + Entry(path)).paths == std::vector<std::string>{path});
    }
}

TEST_CASE("the line reader")
{
    char line[MANIFEST_LINE_BUFFER] = "junk";
    const char text[] = "one\r\n\r\ntwo\rthree";
    CHECK(ReadManifestLine(line, (int)sizeof text - 1, text) == 1);
    CHECK(line[0] == '\0');
    const char* expected[] = {"one\n", "two\n", "three\n"};
    for (const char* want : expected) {
        REQUIRE(ReadManifestLine(line, 0, nullptr) == 1);
        CHECK(std::string(line) == want);
    }
    CHECK(ReadManifestLine(line, 0, nullptr) == 0);
}
