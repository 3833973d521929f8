// The Windows side's own: what console output and the status row tell each
// other, so that the row stays below the lines written to the console.
#ifndef QUORV_PLATFORM_WIN32_CONSOLE_ROW_H_
#define QUORV_PLATFORM_WIN32_CONSOLE_ROW_H_

#include <string>

#include "platform/win32/system_code.h"

namespace platform {

// Before `text` is written to `console`: when it may reach the status row
// (a line end, or a line that wraps), the row is blanked first and true is
// returned; after_console_write then draws it again below the cursor.
bool before_console_write(HANDLE console, const std::wstring& text);
void after_console_write(HANDLE console);

}  // namespace platform

#endif  // QUORV_PLATFORM_WIN32_CONSOLE_ROW_H_
