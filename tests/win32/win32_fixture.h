// Real folders for the Win32 platform tests, made with the system's own
// calls so that the layer under test does not build its own fixtures (files
// come from test_files.h).
#ifndef QUORV_TESTS_WIN32_WIN32_FIXTURE_H_
#define QUORV_TESTS_WIN32_WIN32_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "quorv/platform/file.h"

namespace win32_test {

// The platform's calls with the code they failed with as a number, 0 when
// they succeeded.
platform::FileHandle* open_with_code(const std::string& name, bool noBuffering,
                                     uint32_t* code);
bool read_at_with_code(platform::FileHandle* file, uint64_t offset, void* area,
                       uint32_t length, uint32_t* bytesRead, uint32_t* code);

// UTF-8 to UTF-16 and back, and a full path in the form that reaches
// past MAX_PATH: the fixtures' own conversions, apart from the layer's.
std::wstring wide(const std::string& text);
std::string utf8(const std::wstring& text);
std::wstring system_form(const std::string& path);

void make_folder(const std::string& path);

// Sets both the creation and the last write time: Wine derives creation
// times from the host's modification time.
void set_file_times(const std::string& path, uint64_t ticks);

// A symbolic link to a folder. Under Wine the host's own link is made, as
// Wine shows host links as reparse points but cannot create them.
bool make_folder_link(const std::string& link, const std::string& target);

// A drive letter the system does not have, or -1.
int missing_drive();

// Names found by a search, or an empty set when it found none.
std::set<std::string> names_found(const std::string& searchText);

// A fresh folder (ending in a backslash) under the system's temporary
// folder, removed with its contents afterwards; the current drive and
// directory are restored too.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string root_;  // "C:\...\quorv-N\"
  int rootDrive_ = -1;

 private:
  std::string savedDirectory_;
};

}  // namespace win32_test

#endif  // QUORV_TESTS_WIN32_WIN32_FIXTURE_H_
