// The space check at Install Now on drives whose figures the system reports as each case
// chooses: every file counts in whole clusters of the drive, so a drive whose free space holds
// the payload's bytes but not the clusters they fill is refused, with the box naming both
// figures, before anything is written.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>

#include "common/process_state.h"
#include "installer_fixture.h"
#include "payload/manifest.h"
#include "payload/resource.h"
#include "resources/resource.h"
#include "support/import_hook.h"
#include "support/message_box_answerer.h"
#include "support/temp_dir.h"

namespace {
const unsigned long long KiB = 1024;
// More than the journal of the program's own payload takes: a check that counted bytes, not
// clusters, would pass a drive with this much free beyond the payload's bytes.
const unsigned long long JournalAllowance = 8 * KiB;

// The drive as GetDiskFreeSpaceA and GetDiskFreeSpaceExA report it.
struct Drive {
    bool freeSpaceEx;  // GetDiskFreeSpaceExA exists (not on Windows 95 before OSR2)
    unsigned long long cluster;
    unsigned long long free;
};
Drive reported;

BOOL WINAPI ReportDiskFreeSpace(LPCSTR, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                                LPDWORD clusters)
{
    *bytesPerSector = 512;
    *sectorsPerCluster = (DWORD)(reported.cluster / 512);
    *freeClusters = (DWORD)(reported.free / reported.cluster);
    *clusters = *freeClusters + 1000;
    return TRUE;
}

BOOL WINAPI ReportDiskFreeSpaceEx(LPCSTR, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER totalFree)
{
    available->QuadPart = totalFree->QuadPart = reported.free;
    total->QuadPart = reported.free + 1000 * reported.cluster;
    return TRUE;
}

decltype(&GetProcAddress) RealGetProcAddress;

// The program looks GetDiskFreeSpaceExA up at run time.
FARPROC WINAPI GetProcAddressReporting(HMODULE module, LPCSTR name)
{
    if (HIWORD(name) == 0 || lstrcmpA(name, "GetDiskFreeSpaceExA") != 0)
        return RealGetProcAddress(module, name);
    if (reported.freeSpaceEx)
        return (FARPROC)(void*)&ReportDiskFreeSpaceEx;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NULL;
}

unsigned long long InClusters(unsigned long long bytes, unsigned long long cluster)
{
    return (bytes + cluster - 1) / cluster * cluster;
}

// The program's own payload: its files' and its manifest's bytes, and the clusters its files fill.
struct PayloadSpace {
    unsigned long long bytes = 0;
    unsigned long long filled = 0;

    explicit PayloadSpace(unsigned long long cluster)
    {
        int size = 0;
        const char* manifest = (const char*)LoadPayloadResource(RESOURCE_MANIFEST, &size);
        int count = 0;
        ManifestEntry** list = ReadManifestEntries(manifest, size, &count);
        REQUIRE(list);
        bytes = (unsigned long long)size;
        for (int i = 0; i < count; i++) {
            bytes += (unsigned long long)list[i]->size;
            filled += InClusters((unsigned long long)list[i]->size, cluster);
        }
        FreeManifest(list);
    }
};

// Digits grouped by commas, as the box writes sizes.
std::string Grouped(unsigned long long number)
{
    std::string digits = std::to_string(number);
    for (int at = (int)digits.size() - 3; at > 0; at -= 3)
        digits.insert((size_t)at, ",");
    return digits;
}

// The number after label in text, its commas dropped.
unsigned long long NumberAfter(const std::string& text, const std::string& label)
{
    size_t at = text.find(label);
    unsigned long long number = 0;
    for (size_t i = at == std::string::npos ? text.size() : at + label.size(); i < text.size(); i++) {
        if (text[i] >= '0' && text[i] <= '9')
            number = number * 10 + (unsigned long long)(text[i] - '0');
        else if (text[i] != ',')
            break;
    }
    return number;
}
}  // namespace

TEST_CASE("a drive whose free space holds the payload's bytes but not the clusters they fill is refused")
{
    const char ExistingWarning[] =
        "\n\n\nWarning, the specified directory already exists.\nInstallation may cause existing files to be "
        "destroyed.\n\nAre you sure you want to proceed?";
    struct Case {
        const char* name;
        Drive drive;    // free: counted from the clusters the files fill, by the offset below
        long long offset;
        bool enough;
    };
    const Case cases[] = {
        {"64 KiB clusters, free one byte short of the clusters the files fill", {true, 64 * KiB, 0}, -1, false},
        {"NTFS's 4 KiB clusters, free one byte short", {true, 4 * KiB, 0}, -1, false},
        {"64 KiB clusters, free only as free clusters (Windows 95 before OSR2)", {false, 64 * KiB, 0}, -1, false},
        {"64 KiB clusters with room to spare", {true, 64 * KiB, 0}, 1024 * (long long)KiB, true},
    };
    std::string dir = MakeTempDir("space");
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        PayloadSpace payload(c.drive.cluster);
        reported = c.drive;
        reported.free = payload.filled + c.offset;
        if (!reported.freeSpaceEx)
            reported.free = reported.free / reported.cluster * reported.cluster;  // whole clusters only
        // The premise: counted in bytes, the payload and its journal would fit.
        REQUIRE(reported.free > payload.bytes + JournalAllowance);

        InstallerDialogs dialogs;
        dialogs.Command(IDC_ACCEPT);
        dialogs.SetDirectoryText(dir);
        MessageBoxAnswerer answerer;
        // Cancel: at the existing directory's question it installs nothing, whatever the check said.
        answerer.Answer("Warning", IDCANCEL);
        {
            ImportReplaced clusters("kernel32.dll", "GetDiskFreeSpaceA", (void*)&ReportDiskFreeSpace);
            ImportReplaced lookUp("kernel32.dll", "GetProcAddress", (void*)&GetProcAddressReporting);
            RealGetProcAddress = (decltype(RealGetProcAddress))lookUp.Real();
            REQUIRE(clusters.Real() != nullptr);
            REQUIRE(lookUp.Real() != nullptr);
            dialogs.Command(IDC_INSTALL_NOW);
        }
        REQUIRE(answerer.Seen().size() == 1);
        const std::string text = answerer.Seen()[0].text;
        INFO("box: " << text);
        if (c.enough) {
            CHECK(text == ExistingWarning);
        } else {
            CHECK(text.find("\n\nThere is not enough free space on the drive.\n\nSpace needed:\t") == 0);
            CHECK(text.find("\nSpace free:\t" + Grouped((reported.free + KiB - 1) / KiB) + " KB\n") != std::string::npos);
            CHECK(NumberAfter(text, "Space needed:\t") >= (payload.filled + KiB - 1) / KiB);
            CHECK(text.find("\n\nPlease free some space or choose another directory.") != std::string::npos);
        }
        // Back at the installation dialog, nothing written.
        CHECK(IsWindowVisible(MainDialog));
        CHECK(dialogs.StatusTexts().empty());
        CHECK(DirectoryListing(dir).empty());
    }
    RemoveTree(dir);
}
