#include "run/resolve_path.h"

#include "quorv/platform/paths.h"

namespace {

bool ends_with_separator(const std::string& text) {
  return !text.empty() && platform::is_separator(text.back());
}

void append_separator(std::string* text) {
  if (!ends_with_separator(*text)) *text += platform::separator();
}

// Decides whether the typed last name is a directory to walk or a pattern,
// by probing the file system. Fills drive, directory, name and extension.
bool probe_parts(const std::string& argument, ResolvedPath* resolved,
                 std::string* name, std::string* extension) {
  platform::PathParts parts = platform::split_path(argument);
  resolved->drive = parts.hasDrive
                        ? parts.drive
                        : platform::drive_text(platform::current_drive());
  const int driveNumber = platform::drive_number(resolved->drive);
  if (parts.hasDirectory) {
    resolved->directory = parts.directory;
  } else {
    // Unreadable current directory (drive not ready): the probes below
    // then decide on the root text alone.
    std::string current;
    platform::set_current_drive(driveNumber);
    platform::current_directory(driveNumber, &current);
    resolved->directory = std::string(1, platform::separator()) + current;
  }
  *name = parts.name;
  *extension = parts.extension;

  // A last name with a dot may be a directory itself (my.dir, backup.2024).
  if (!extension->empty() &&
      platform::is_directory(platform::join_path(
          resolved->drive, resolved->directory, *name, *extension))) {
    append_separator(&resolved->directory);
    resolved->directory += *name + *extension;
    name->clear();
    extension->clear();
    return true;
  }
  // Probe A: the name without its extension is a directory.
  if (!name->empty() &&
      platform::is_directory(platform::join_path(
          resolved->drive, resolved->directory, *name, std::string()))) {
    append_separator(&resolved->directory);
    resolved->directory += *name;
    name->clear();
    return true;
  }
  // Probe B: the directory holds the pattern.
  if (platform::is_directory(resolved->drive + resolved->directory)) {
    return true;
  }
  if (!resolved->directory.empty() &&
      ends_with_separator(resolved->directory)) {
    return false;
  }
  // Probe C: the drive alone; the directory text was a name.
  if (platform::is_directory(resolved->drive)) {
    *name = resolved->directory;
    resolved->directory.clear();
    return true;
  }
  return false;
}

}  // namespace

bool resolve_path(const std::string& argument, ResolvedPath* resolved) {
  const int rememberedDrive = platform::current_drive();
  std::string name;
  std::string extension;
  const bool found = probe_parts(argument, resolved, &name, &extension);
  platform::set_current_drive(rememberedDrive);
  if (!found) return false;
  if (!resolved->directory.empty()) append_separator(&resolved->directory);
  // No name matches every name, no extension every extension.
  resolved->pattern = name.empty() ? std::string(1, '*') : name;
  resolved->pattern.append(extension.empty() ? std::string(".*") : extension);
  return true;
}

std::string tree_root(const ResolvedPath& resolved) {
  return platform::join_path(resolved.drive, resolved.directory, std::string(),
                             std::string());
}
