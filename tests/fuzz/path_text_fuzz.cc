// Fuzzes split_path_text and join_path_text on the whole input as a path,
// once with "/" and no drives (POSIX) and once with "\" and drive letters
// (Windows).
//
// Splitting only cuts the text, so joining the parts gives it back exactly:
// the directory part ends in the separator, and join inserts one only after
// a directory that lacks it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/common/path_text.h"
#include "quorv/platform/paths.h"

namespace {

void check(bool condition, const char* what, const std::string& path,
           char separator) {
  if (condition) return;
  fprintf(stderr, "path_text_fuzz: %s (separator '%c', %zu bytes): \"", what,
          separator, path.size());
  fwrite(path.data(), 1, path.size(), stderr);
  fprintf(stderr, "\"\n");
  abort();
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void check_split(const std::string& path, char separator, bool drives) {
  const platform::PathParts parts = split_path_text(path, separator, drives);
  auto expect = [&](bool condition, const char* what) {
    check(condition, what, path, separator);
  };

  expect(parts.hasDrive == !parts.drive.empty(), "hasDrive disagrees");
  expect(parts.hasDirectory == !parts.directory.empty(),
         "hasDirectory disagrees");
  if (parts.hasDrive) {
    expect(drives, "drive found where drives are off");
    expect(parts.drive.size() == 2 && is_letter(parts.drive[0]) &&
               parts.drive[1] == ':',
           "drive is not a letter and a colon");
  } else if (drives) {
    expect(!(path.size() >= 2 && is_letter(path[0]) && path[1] == ':'),
           "leading drive not taken");
  }
  if (parts.hasDirectory) {
    expect(parts.directory.back() == separator,
           "directory does not end in the separator");
  }
  const std::string last = parts.name + parts.extension;
  expect(last.find(separator) == std::string::npos,
         "separator after the directory part");
  if (!parts.extension.empty()) {
    expect(parts.extension[0] == '.', "extension without its dot");
    expect(parts.extension.find('.', 1) == std::string::npos,
           "extension holds a second dot");
  } else {
    expect(parts.name.find('.') == std::string::npos,
           "dot in the name but no extension");
  }

  const std::string joined = join_path_text(
      parts.drive, parts.directory, parts.name, parts.extension, separator);
  expect(joined == path, "join(split(path)) is not the path");

  // The same directory without its final separator: join puts it back.
  if (parts.directory.size() >= 2 &&
      parts.directory[parts.directory.size() - 2] != separator) {
    const std::string bare =
        parts.directory.substr(0, parts.directory.size() - 1);
    expect(join_path_text(parts.drive, bare, parts.name, parts.extension,
                          separator) == path,
           "join did not restore a missing separator");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  check_split(path, '/', false);
  check_split(path, '\\', true);
  return 0;
}
