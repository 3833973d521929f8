/*
 * Creates files with exact content for the tests and makes repeatable bytes to fill them. Missing
 * parent folders are made first and an existing file is replaced; a failure is thrown as
 * std::runtime_error, so a test does not go on without its file.
 */
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace test_files {
namespace {

// The texts of the tests are UTF-8. On Windows an absolute path is given
// in the form that reaches past MAX_PATH.
std::filesystem::path SystemPath(const std::string& path) {
#ifdef _WIN32
  std::filesystem::path file(std::u8string(
      reinterpret_cast<const char8_t*>(path.data()), path.size()));
  file.make_preferred();
  if (file.is_absolute()) {
    // Windows does not normalise a path with this prefix, so separators and dot components are
    // settled beforehand.
    file = std::filesystem::path(L"\\\\?\\" + file.lexically_normal().native());
  }
  return file;
#else
  return std::filesystem::path(path);
#endif
}

}  // namespace

void WriteFile(const std::string& path, const std::string& bytes) {
  const std::filesystem::path file = SystemPath(path);
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
      throw std::runtime_error("cannot make the folders of " + path + ": " +
                               error.message());
    }
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error is seen by the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string PatternBytes(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts later blocks. Byte 0 is 0, but byte
    // 256 is (1792 + 1) % 256 = 1.
    bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  }
  return bytes;
}

}  // namespace test_files
