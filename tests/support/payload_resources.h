// Copies of an installer that carry another payload: the tests' damaged and varied payloads,
// and the packer tests' own (through swap_payload).
#pragma once
#include <string>
#include <vector>

// Copies installer to copy and replaces the copy's payload resources (manifest and bundle)
// with these bytes, in the languages the installer's own carry; false when any step fails.
bool CopyInstallerWithPayload(const std::string& installer, const std::string& copy, const std::string& manifest,
                              const std::string& bundle);
// Copies installer to copy with these of its RCDATA resources renumbered, so that the copy
// finds none of them: Wine's UpdateResource keeps a resource that it is asked to delete.
bool CopyInstallerWithout(const std::string& installer, const std::string& copy, const std::vector<int>& ids);
