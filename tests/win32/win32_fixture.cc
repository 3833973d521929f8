/*
 * Gives the Win32 tests temporary folders, links, file times and text conversions, and wraps the
 * platform's open, read and search calls so that a test gets plain values to compare. SetUp saves
 * the current directory and makes a new folder for each test; TearDown goes back to the saved
 * directory before removing that folder. Under Wine, links and removal can be left to host
 * programs. Their end cannot be waited for, so the helpers poll until the path appears or
 * disappears.
 */
#include "win32_fixture.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "quorv/platform/directory.h"
#include "quorv/platform/error.h"

namespace win32_test {

platform::FileHandle* open_with_code(const std::string& name, bool noBuffering,
                                     uint32_t* code) {
  platform::FileHandle* file =
      platform::open_file_for_read(name.c_str(), noBuffering);
  *code =
      file != nullptr ? 0 : platform::code_number(platform::last_error().code);
  return file;
}

// The code follows the call's result alone, not the count: a caller that needs all of length has
// to compare bytesRead itself.
bool read_at_with_code(platform::FileHandle* file, uint64_t offset, void* area,
                       uint32_t length, uint32_t* bytesRead, uint32_t* code) {
  const bool read =
      platform::read_file_at(file, offset, area, length, bytesRead);
  *code = read ? 0 : platform::code_number(platform::last_error().code);
  return read;
}

// The first call measures, the second fills. Text that is not valid UTF-8 makes the first return 0
// and so gives an empty string, as empty text does. The two bytes CE B1 become one wchar_t.
std::wstring wide(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                        static_cast<int>(text.size()), out.data(), length);
  }
  return out;
}

std::string utf8(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                         static_cast<int>(text.size()), nullptr,
                                         0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        out.data(), length, nullptr, nullptr);
  }
  return out;
}

// The prefix turns off the system's own path resolution, so path must be full, with backslashes
// only and no "." or ".." in it.
std::wstring system_form(const std::string& path) {
  return L"\\\\?\\" + wide(path);
}

namespace {

// folder must end in a backslash, since the wildcard and each name are appended to it directly.
void remove_tree(const std::string& folder) {
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA((folder + "*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + name;
      const DWORD attributes = data.dwFileAttributes;
      // Tested before the directory attribute because a link to a folder carries both; the other
      // order would empty the folder it leads to.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryA(path.c_str());  // the link, not what it leads to
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(path + "\\");
      } else {
        // DeleteFileA refuses a file marked read-only.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &data));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

// Wine's host path for a Windows path, or empty when not under Wine.
std::string host_path(const std::string& path) {
  using UnixNameFunction = char*(__cdecl*)(const wchar_t*);
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const auto unix_name =
      reinterpret_cast<UnixNameFunction>(reinterpret_cast<void*>(
          GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (unix_name == nullptr) return std::string();
  wchar_t wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) == 0) {
    return std::string();
  }
  char* name = unix_name(wide);
  if (name == nullptr) return std::string();
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine starts host programs too, but gives no handle to wait on: the caller
// watches for the program's effect instead.
bool run_host_program(std::string command) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Looks up to 200 times, 25 ms apart, so it gives up after about 5 seconds. The last look, after
// the loop, decides the result.
bool wait_for(const std::string& path, bool present) {
  for (int tries = 0; tries < 200 && exists(path) != present; ++tries) {
    Sleep(25);
  }
  return exists(path) == present;
}

}  // namespace

void make_folder(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(system_form(path).c_str(), nullptr)) << path;
}

void set_file_times(const std::string& path, uint64_t ticks) {
  const HANDLE file =
      CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  FILETIME time;
  // A FILETIME holds the 64-bit count of 100 ns units in two halves: 0x100000005 gives 5 in the
  // low one and 1 in the high one.
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const BOOL ok = SetFileTime(file, &time, nullptr, &time);
  // Closed before the ASSERT, which returns from the function when it fails.
  CloseHandle(file);
  ASSERT_TRUE(ok) << path;
}

bool make_folder_link(const std::string& link, const std::string& target) {
  // Unprivileged creation needs developer mode on Windows 10 and later.
  constexpr DWORD kUnprivileged = 0x2;
  if (CreateSymbolicLinkA(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) &&
      exists(link)) {
    return true;
  }
  const std::string hostLink = host_path(link);
  const std::string hostTarget = host_path(target);
  if (hostLink.empty() || hostTarget.empty()) return false;
  return run_host_program("/bin/ln -s \"" + hostTarget + "\" \"" + hostLink +
                          "\"") &&
         wait_for(link, true);
}

int missing_drive() {
  const DWORD drives = GetLogicalDrives();
  // Counts down from Z (25) to D (3), so A, B and C are never offered. With only C and D present
  // the answer is 25.
  for (int drive = 25; drive >= 3; --drive) {
    if ((drives & (DWORD{1} << drive)) == 0) return drive;
  }
  return -1;
}

std::set<std::string> names_found(const std::string& searchText) {
  std::set<std::string> names;
  platform::DirectorySearch* search = nullptr;
  platform::DirectoryEntry entry{};
  platform::FindResult result = platform::find_first_entry(
      searchText.c_str(), platform::EntryDetail::kKindOnly, &search, &entry);
  while (result == platform::FindResult::kEntry) {
    names.insert(entry.name);
    result = platform::find_next_entry(search, &entry);
  }
  platform::close_search(search);
  return names;
}

void TempFolderTest::SetUp() {
  char directory[MAX_PATH + 1];
  GetCurrentDirectoryA(sizeof(directory), directory);
  savedDirectory_ = directory;

  wchar_t temp[MAX_PATH + 1];
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
  static unsigned counter = 0;
  for (;;) {
    root_ = utf8(temp) + "quorv-" + std::to_string(GetCurrentProcessId()) +
            "-" + std::to_string(++counter);
    if (CreateDirectoryW(wide(root_).c_str(), nullptr)) break;
    // Only a name already taken leads to another try with the next counter value; any other error
    // ends SetUp instead of looping forever.
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  }
  root_ += "\\";
  ASSERT_EQ(root_[1], ':') << root_;
  // Clearing bit 0x20 makes the letter upper case: c (0x63) becomes C (0x43), and taking away A
  // leaves 2.
  rootDrive_ = (root_[0] & ~0x20) - 'A';
}

void TempFolderTest::TearDown() {
  // Done first, since Windows does not remove a folder that is a process's current directory.
  SetCurrentDirectoryA(savedDirectory_.c_str());
  if (root_.empty()) return;
  // Under Wine, removing a host link to a folder through the system would
  // remove the folder it leads to; the host's rm removes the link itself.
  const std::string hostRoot = host_path(root_);
  if (!hostRoot.empty() &&
      run_host_program("/bin/rm -rf \"" + hostRoot + "\"") &&
      wait_for(root_, false)) {
    return;
  }
  remove_tree(root_);
}

}  // namespace win32_test
