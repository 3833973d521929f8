// Listing a directory through the system's search, with the pattern
// matched here.
#include "quorv/platform/directory.h"

#include <string>

#include "platform/common/wildcard.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

void fill_entry(const WIN32_FIND_DATAW& data, const std::string& name,
                EntryDetail detail, DirectoryEntry* entry) {
  entry->name = name;
  const DWORD attributes = data.dwFileAttributes;
  entry->isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or directory symbolic link may lead anywhere, even back up
  // the tree: it is listed but never entered.
  entry->isLink =
      entry->isDirectory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  entry->size = (!entry->isDirectory && detail != EntryDetail::kKindOnly)
                    ? join_halves(data.nFileSizeHigh, data.nFileSizeLow)
                    : 0;
  entry->sizeLater = false;
  entry->detailError = SystemError{};  // the search carries every detail
}

// "Nothing (more) matches" is the end of a search; anything else means the
// directory could not be read.
FindResult search_failure() {
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
    return FindResult::kEnd;
  }
  fail_with(code);
  return FindResult::kError;
}

}  // namespace

struct DirectorySearch {
  HANDLE handle;
  HANDLE folder;  // held while the search is open; may be invalid
  EntryDetail detail;
  bool matchAll;
  std::string pattern;  // upper-cased
};

namespace {

// The pattern is matched here, by the rules the system documents, rather
// than by the search itself: so both builds select the same names (not
// every system follows those rules), and no name is selected through its
// short 8.3 form.
FindResult next_match(DirectorySearch* search, const WIN32_FIND_DATAW& first,
                      DirectoryEntry* entry) {
  WIN32_FIND_DATAW data = first;
  for (;;) {
    const std::string name = to_utf8(data.cFileName);
    if (search->matchAll ||
        wildcard_matches(search->pattern, upper_case(name))) {
      fill_entry(data, name, search->detail, entry);
      return FindResult::kEntry;
    }
    if (!FindNextFileW(search->handle, &data)) return search_failure();
  }
}

// The folder itself, held open while its search is: without delete
// sharing, nobody can rename it, remove it or put a link in its place
// until the search ends, so the files opened by their names while it is
// listed are the files of the folder listed. Where it cannot be opened
// (the system refuses), the search goes on without it.
HANDLE hold_folder(const std::string& folder) {
  std::wstring path;
  if (!system_path(folder.empty() ? std::string(".") : folder, &path)) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

void list_directories_ahead(unsigned) {}

FindResult find_first_entry(const char* searchText, EntryDetail detail,
                            DirectorySearch** search, DirectoryEntry* entry) {
  *search = nullptr;
  const std::string text = searchText;
  size_t split = text.find_last_of("\\/");
  if (split != std::string::npos) {
    ++split;
  } else {
    split = (text.size() >= 2 && text[1] == ':') ? 2 : 0;
  }
  const std::string pattern = text.substr(split);
  std::wstring path;
  if (!system_path(text.substr(0, split) + "*", &path)) {
    return FindResult::kError;
  }
  WIN32_FIND_DATAW data;
  const HANDLE handle = FindFirstFileW(path.c_str(), &data);
  if (handle == INVALID_HANDLE_VALUE) return search_failure();
  auto* opened = new DirectorySearch{handle, hold_folder(text.substr(0, split)),
                                     detail, pattern == "*" || pattern == "*.*",
                                     upper_case(pattern)};
  const FindResult result = next_match(opened, data, entry);
  if (result != FindResult::kEntry) {
    close_search(opened);
    return result;
  }
  *search = opened;
  return result;
}

FindResult find_next_entry(DirectorySearch* search, DirectoryEntry* entry) {
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(search->handle, &data)) return search_failure();
  return next_match(search, data, entry);
}

void read_entry_size(const char* name, DirectoryEntry* entry) {
  entry->sizeLater = false;
  read_placed_entry_size(name, FilePlace{}, &entry->size, &entry->detailError);
}

// The search's own folder handle keeps the folder in its place, so the
// name leads into it.
void read_placed_entry_size(const char* name, const FilePlace&, uint64_t* size,
                            SystemError* detailError) {
  *size = 0;
  *detailError = SystemError{};
  std::wstring path;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!system_path(name, &path)) {
    *detailError = last_error();
    return;
  }
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    fail_with(GetLastError());
    *detailError = last_error();
    return;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    fail_with(ERROR_ACCESS_DENIED);
    *detailError = last_error();
    return;
  }
  *size = join_halves(data.nFileSizeHigh, data.nFileSizeLow);
}

void close_search(DirectorySearch* search) {
  if (search == nullptr) return;
  FindClose(search->handle);
  if (search->folder != INVALID_HANDLE_VALUE) CloseHandle(search->folder);
  delete search;
}

}  // namespace platform
