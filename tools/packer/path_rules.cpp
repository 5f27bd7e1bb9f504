#include "path_rules.h"

#include "common/install_names.h"
#include "common/name_rules.h"
#include "utf8.h"

namespace {

std::optional<std::string> NameProblem(const std::string& component, const std::string& encoded,
                                       const NameCodePage* codePage) {
  char character = 0;
  switch (FaultOfName(encoded.data(), encoded.size(), codePage, &character)) {
    case NAME_FINE: break;
    case NAME_CONTROL_CHARACTER: return "name holds a control character, which Windows does not allow";
    case NAME_RESERVED_CHARACTER:
      return std::string("name holds the character ") + character + ", which Windows reserves";
    case NAME_TRAILING_DOT_OR_BLANK:
      return "name \"" + DisplayName(component) + "\" ends with a dot or blank, which Windows drops";
    case NAME_DEVICE: return "name \"" + DisplayName(component) + "\" is a device name that Windows reserves";
  }
  return std::nullopt;
}

// The checks on the whole path as the installer reads it: a Linux file name may hold
// backslashes and colons, which turn into separators and drives on Windows.
std::optional<std::string> WholePathProblem(const std::string& path, const NameCodePage* codePage) {
  if (path.find_first_of("\"'") != std::string::npos)
    return "path holds a quote, which the installer's manifest reader cannot take";
  if (path.size() > kMaxManifestPath)
    return "path is " + std::to_string(path.size()) + " bytes long in the code page, over the installer's limit of " +
           std::to_string(kMaxManifestPath);
  std::string relative = path.substr(2);
  switch (ContainmentFault(relative.c_str(), codePage)) {
    case PATH_ROOTED: return "path is absolute";
    case PATH_DOTS: return "path climbs out of the installation directory (..)";
    case PATH_COLON:
      if (relative.size() >= 2 && relative[1] == ':') return "path names a drive";
      break;  // the name's own check names the character
    case PATH_DEVICE:
    case PATH_CONTAINED: break;
  }
  return std::nullopt;
}

// The installer writes files of these names at the top of the installation directory.
std::optional<std::string> OwnNameProblem(const std::string& top) {
  for (const char* own : InstallerOwnFileNames)
    if (CaseKey(top) == CaseKey(own))
      return "name \"" + DisplayName(top) + "\" at the top of the payload is taken: the installer writes its own " +
             "file \"" + own + "\" there";
  return std::nullopt;
}

}  // namespace

std::string ManifestPath(const std::vector<std::string>& components) {
  std::string path = ".";
  for (const std::string& c : components) path += "\\" + c;
  return path;
}

std::optional<std::string> ManifestPathFor(const std::vector<std::string>& components, const NameEncoder& encoder,
                                           std::string* problem) {
  const NameCodePage* codePage = encoder.nameCodePage();
  std::vector<std::string> encoded;
  for (const std::string& component : components) {
    if (component.empty()) {
      *problem = "path has an empty name in it";
      return std::nullopt;
    }
    std::optional<std::string> bytes = encoder.Encode(component, problem);
    if (!bytes) return std::nullopt;
    encoded.push_back(*bytes);
  }
  std::string path = ManifestPath(encoded);
  std::optional<std::string> found = WholePathProblem(path, codePage);
  for (std::size_t i = 0; !found && i < components.size(); ++i)
    found = NameProblem(components[i], encoded[i], codePage);
  if (!found && !components.empty()) found = OwnNameProblem(components[0]);
  // What the installer's manifest reader refuses, the packer never lists.
  if (!found && !IsContainedPath(path.c_str(), codePage)) found = "path would leave the installation directory";
  if (found) {
    *problem = *found;
    return std::nullopt;
  }
  return path;
}

bool HasNonAsciiName(const std::vector<std::string>& components) {
  for (const std::string& component : components)
    for (unsigned char c : component)
      if (c >= 0x80) return true;
  return false;
}
