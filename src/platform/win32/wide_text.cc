// UTF-8 and UTF-16, and path texts in the form the system is handed them.
#include "platform/win32/wide_text.h"

#include <climits>

namespace platform {

uint64_t join_halves(DWORD high, DWORD low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

bool to_wide(std::string_view text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                         text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size,
                             wide->data(), length) == length;
}

void append_utf8(uint32_t code, std::string* text) {
  if (code < 0x80) {
    *text += static_cast<char>(code);
  } else if (code < 0x800) {
    *text += static_cast<char>(0xC0 | (code >> 6));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *text += static_cast<char>(0xE0 | (code >> 12));
    *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (code >> 18));
    *text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The system lets a name hold a lone surrogate, which has no UTF-8 form.
// Such a unit is written as the three bytes its code would take, which are
// not UTF-8: the name can be shown, and opening it fails with
// ERROR_NO_UNICODE_TRANSLATION instead of finding some other file.
std::string to_utf8(std::wstring_view wide) {
  std::string text;
  if (wide.empty() || wide.size() > INT_MAX / 4) return text;
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                          nullptr, 0, nullptr, nullptr);
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                            text.data(), length, nullptr, nullptr) == length) {
      return text;
    }
  }
  text.clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t code = static_cast<uint16_t>(wide[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size()) {
      const uint32_t low = static_cast<uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(code, &text);
  }
  return text;
}

bool is_slash(wchar_t c) { return c == L'\\' || c == L'/'; }

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// An absolute path with a drive ("X:\") or a server ("\\server\") whose
// components are all names: the system needs nothing resolved in it.
namespace {

// Where the name starting at `from` ends: at the next separator or the end.
size_t name_end(std::wstring_view path, size_t from) {
  while (from < path.size() && !is_slash(path[from])) ++from;
  return from;
}

bool is_namespace_prefix(std::wstring_view path) {
  return path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' &&
         (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
}

}  // namespace

size_t root_prefix_length(std::wstring_view path) {
  if (path.size() < 3 || !is_slash(path[0]) || !is_slash(path[1])) return 0;
  size_t end = 0;
  if (is_namespace_prefix(path)) {
    end = name_end(path, 4);
    if (CompareStringOrdinal(path.data() + 4, static_cast<int>(end - 4), L"UNC",
                             3, TRUE) != CSTR_EQUAL) {
      return end;
    }
  } else {
    if (is_slash(path[2])) return 0;
    end = 1;  // the server is the first name here, as UNC is there
  }
  // The server and the share.
  for (int part = 0; part < 2 && end < path.size(); ++part) {
    end = name_end(path, end + 1);
  }
  return end;
}

bool is_plain_full_path(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && is_slash(path[2]);
  const bool server = path.size() >= 3 && is_slash(path[0]) &&
                      is_slash(path[1]) && !is_slash(path[2]);
  if (!drive && !server) return false;
  size_t start = drive ? 3 : 2;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_slash(path[end])) ++end;
    const std::wstring_view part(path.data() + start, end - start);
    if (part == L"." || part == L"..") return false;
    // A doubled separator: the system folds it only while resolving.
    if (part.empty() && end < path.size()) return false;
    start = end + 1;
  }
  return true;
}

std::wstring full_path_of(const std::wstring& path) {
  const wchar_t* text = path.empty() ? L"." : path.c_str();
  DWORD room = GetFullPathNameW(text, 0, nullptr, nullptr);
  while (room != 0) {
    std::wstring full(room, L'\0');
    const DWORD length = GetFullPathNameW(text, room, full.data(), nullptr);
    if (length == 0) break;
    if (length < room) {
      full.resize(length);
      return full;
    }
    room = length;
  }
  return path;  // left to the call that uses it to fail
}

// The text the system is handed for a path: the full path in its \\?\ form,
// which reaches past MAX_PATH characters (up to 32,767) and takes every
// name as it is. Only the part before the last name is resolved (the
// current directory, "..", "/"): the system's resolution would also strip
// a final dot or space and turn "aux.txt" into a device, so that another
// file than the one listed would be opened.
bool system_path(std::string_view text, std::wstring* path) {
  std::wstring wide;
  if (!to_wide(text, &wide)) {
    fail_with(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\")) {
    *path = wide;
    return true;
  }
  std::wstring full;
  if (is_plain_full_path(wide)) {
    full = wide;
  } else {
    size_t split = wide.find_last_of(L"\\/");
    if (split != std::wstring::npos) {
      ++split;
    } else {
      split = (wide.size() >= 2 && wide[1] == L':') ? 2 : 0;
    }
    std::wstring head = wide.substr(0, split);
    std::wstring tail = wide.substr(split);
    if (tail == L"." || tail == L"..") {
      head = wide;
      tail.clear();
    }
    full = full_path_of(head);
    if (!tail.empty() && !full.empty() && !is_slash(full.back())) {
      full += L'\\';
    }
    full += tail;
  }
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    *path = L"\\\\?\\UNC\\" + full.substr(2);
  } else if (full.size() >= 2 && full[1] == L':') {
    *path = L"\\\\?\\" + full;
  } else {
    *path = full;
  }
  return true;
}

// Names compare without regard to case on Windows, by the system's own
// upper-casing, which is not the user's language's.
std::string upper_case(std::string_view text) {
  std::wstring wide;
  if (!to_wide(text, &wide) || wide.empty()) return std::string(text);
  std::wstring upper(wide.size(), L'\0');
  const int length =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                    static_cast<int>(wide.size()), upper.data(),
                    static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return std::string(text);
  upper.resize(static_cast<size_t>(length));
  return to_utf8(upper);
}

}  // namespace platform
