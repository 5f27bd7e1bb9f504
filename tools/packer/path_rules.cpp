#include "path_rules.h"

#include <cstdio>

#include "options.h"

namespace {

bool IsDeviceName(const std::string& component) {
  // Windows maps these names to devices whatever the extension, and ignores blanks before it.
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = AsciiLower(base);
  static const char* const kFixed[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* name : kFixed)
    if (base == name) return true;
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

std::optional<std::string> ComponentProblem(const std::string& component) {
  for (unsigned char c : component) {
    if (c < 0x20) return "name holds a control character, which Windows does not allow";
    if (std::string("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string::npos)
      return std::string("name holds the character ") + static_cast<char>(c) + ", which Windows reserves";
  }
  if (component.back() == '.' || component.back() == ' ')
    return "name \"" + component + "\" ends with a dot or blank, which Windows drops";
  if (IsDeviceName(component))
    return "name \"" + component + "\" is a device name that Windows reserves";
  return std::nullopt;
}

// Checks on the path as the installer will see it: a Linux file name may hold backslashes
// and colons, which turn into separators and drives on Windows.
std::optional<std::string> ManifestPathProblem(const std::string& path) {
  if (path.find_first_of("\"'") != std::string::npos)
    return "path holds a quote, which the installer's manifest reader cannot take";
  if (path.size() > kMaxManifestPath)
    return "path is " + std::to_string(path.size()) + " characters long, over the installer's limit of " +
           std::to_string(kMaxManifestPath);
  std::string relative = path.substr(2);
  if (relative[0] == '\\' || relative[0] == '/')
    return "path is absolute";
  if (relative.size() >= 2 && relative[1] == ':')
    return "path names a drive";
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0)
      return "path climbs out of the installation directory (..)";
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string ManifestPath(const std::vector<std::string>& components) {
  std::string path = ".";
  for (const std::string& c : components) path += "\\" + c;
  return path;
}

std::optional<std::string> PathProblem(const std::vector<std::string>& components) {
  if (auto problem = ManifestPathProblem(ManifestPath(components))) return problem;
  for (const std::string& component : components)
    if (auto problem = ComponentProblem(component)) return problem;
  return std::nullopt;
}

bool HasNonAsciiName(const std::vector<std::string>& components) {
  for (const std::string& component : components)
    for (unsigned char c : component)
      if (c >= 0x80) return true;
  return false;
}

std::string DisplayPath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}
