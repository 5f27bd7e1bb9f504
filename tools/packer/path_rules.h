// What a payload path must satisfy so that the installer can list it and Windows can hold it.
#pragma once
#include <optional>
#include <string>
#include <vector>

// Longest path the installer's scan buffer takes, leading .\ included (MAX_PATH less the zero).
constexpr std::size_t kMaxManifestPath = 259;
// Longest manifest line the installer's line buffer takes.
constexpr std::size_t kMaxManifestLine = 458;

// The path as the manifest writes it: .\ and the components joined by backslashes.
std::string ManifestPath(const std::vector<std::string>& components);

// The reason the file at these components (as found below the payload folder) cannot be
// shipped, or nothing when it can.
std::optional<std::string> PathProblem(const std::vector<std::string>& components);

// True when a component holds bytes beyond ASCII: Windows takes them in its ANSI code page,
// so the installed name depends on the target machine.
bool HasNonAsciiName(const std::vector<std::string>& components);

// The path made printable for messages (control and non-ASCII bytes as \xNN).
std::string DisplayPath(const std::string& path);
