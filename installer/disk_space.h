// Whether the payload fits on the installation directory's drive, asked before anything is
// written, so that a drive too small is refused rather than filled halfway.
#pragma once

struct DiskSpace {
    unsigned long long needed;  // the payload's files and the manifest copy, each in whole clusters
    unsigned long long free;    // free to this account (quotas count)
};

// dir: the absolute installation directory with its backslash, existing or not. 0 when the
// drive has less free than needed; 1 when it has enough, or does not say (some network drives).
// Files the installation replaces count as still there: the old ones stay until the end.
[[nodiscard]] int EnoughDiskSpace(const char* dir, DiskSpace* space);
// "12,345 KB": bytes in whole KiB, rounded up, digits grouped by commas.
void FormatKilobytes(unsigned long long bytes, char* text, unsigned size);
