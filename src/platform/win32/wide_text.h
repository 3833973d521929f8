// The Windows side's own: the core's UTF-8 texts as the system's UTF-16,
// and path texts in the form the system is handed them. Nothing outside
// the Windows side converts.
#ifndef QUORV_PLATFORM_WIN32_WIDE_TEXT_H_
#define QUORV_PLATFORM_WIN32_WIDE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/system_code.h"

namespace platform {

uint64_t join_halves(DWORD high, DWORD low);

// False when `text` is not UTF-8: such a text names nothing, and is never
// taken for a look-alike name.
bool to_wide(std::string_view text, std::wstring* wide);
void append_utf8(uint32_t code, std::string* text);
// A lone surrogate, which has no UTF-8 form, comes out as the three bytes
// its code would take.
std::string to_utf8(std::wstring_view wide);

bool is_slash(wchar_t c);
bool starts_with(const std::wstring& text, const wchar_t* prefix);
// An absolute path with a drive ("X:\") or a server ("\\server\") whose
// components are all names: the system needs nothing resolved in it.
bool is_plain_full_path(const std::wstring& path);
// The length of the root a path names without a drive letter: a share
// (\\server\share), or a name in the system's namespaces (\\?\X:,
// \\?\UNC\server\share, \\.\X:, \\?\Volume{...}); 0 for any other path.
size_t root_prefix_length(std::wstring_view path);
// The system's full path of `path` (the current directory for the empty
// text); `path` itself when the system cannot resolve it.
std::wstring full_path_of(const std::wstring& path);

// The text the system is handed for a path: its full path in the
// \\?\ form. False, with the code as the thread's last error, when `text` is
// not UTF-8.
bool system_path(std::string_view text, std::wstring* path);

// Upper-cased by the system's own rule, as names compare on Windows.
std::string upper_case(std::string_view text);

}  // namespace platform

#endif  // QUORV_PLATFORM_WIN32_WIDE_TEXT_H_
