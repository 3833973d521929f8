/*
 * Cuts a path into drive, directory, name and extension without dropping a character, so joining
 * the parts gives the path back: "C:\a\b.txt" becomes "C:", "\a\", "b" and ".txt".
 */
#include "platform/common/path_text.h"

platform::PathParts split_path_text(const std::string& path, char separator,
                                    bool drives) {
  platform::PathParts parts{};
  size_t start = 0;
  if (drives && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') ||
       (path[0] >= 'a' && path[0] <= 'z'))) {
    parts.drive = path.substr(0, 2);
    parts.hasDrive = true;
    start = 2;
  }
  const size_t lastSeparator = path.rfind(separator);
  size_t nameStart = start;
  if (lastSeparator != std::string::npos && lastSeparator >= start) {
    parts.directory = path.substr(start, lastSeparator + 1 - start);
    parts.hasDirectory = true;
    nameStart = lastSeparator + 1;
  }
  const std::string last = path.substr(nameStart);
  // Searched only after the last separator, so a dot in a directory does not count. ".profile" is
  // all extension with an empty name.
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos) {
    parts.name = last;
  } else {
    parts.name = last.substr(0, dot);
    parts.extension = last.substr(dot);
  }
  return parts;
}

std::string join_path_text(const std::string& drive,
                           const std::string& directory,
                           const std::string& name,
                           const std::string& extension, char separator) {
  std::string joined = drive;
  joined += directory;
  // An empty directory gets no separator, which would turn a relative name into a rooted one.
  if (!directory.empty() && directory.back() != separator) {
    joined += separator;
  }
  joined += name;
  joined += extension;
  return joined;
}
