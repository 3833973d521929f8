// The status row in a console window: drawn on the row below the cursor
// without moving it, kept there as lines are written, blank when cleared
// and given back when closed; never on output that is not a console.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "quorv/platform/status_row.h"

#include <windows.h>

#include <string>

#include "console_fixture.h"
#include "quorv/platform/console.h"
#include "win32_fixture.h"

namespace {

using win32_test::open_console_output;
using win32_test::StandardOutput;

std::string row_text(HANDLE console, SHORT row, size_t length) {
  std::wstring shown(length, L'\0');
  DWORD count = 0;
  if (!ReadConsoleOutputCharacterW(console, shown.data(),
                                   static_cast<DWORD>(length), COORD{0, row},
                                   &count)) {
    return "(unreadable)";
  }
  shown.resize(count);
  return win32_test::utf8(shown);
}

COORD cursor(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console, &info);
  return info.dwCursorPosition;
}

void write_out(const std::string& text) {
  ASSERT_TRUE(platform::write_console_window(text.data(), text.size()));
}

class StatusRowTest : public win32_test::TempFolderTest {};

TEST_F(StatusRowTest, KeptBelowTheLinesWrittenAndGivenBackBlank) {
  const HANDLE console = open_console_output();
  if (console == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no console can be had here (a headless Wine has none)";
  }
  {
    const StandardOutput output(console);
    ASSERT_TRUE(platform::open_status_row());
    ASSERT_GT(platform::status_row_columns(), 20u);
    write_out("\n      3000 a.bin");
    const COORD before = cursor(console);
    const std::string status = "Files 1 of 3  Bytes 3.00 kB of 8.00 kB";
    platform::draw_status_row(status.data(), status.size());
    // Drawn below, the cursor where the line goes on.
    const COORD at = cursor(console);
    EXPECT_EQ(at.X, before.X);
    EXPECT_EQ(at.Y, before.Y);
    EXPECT_EQ(row_text(console, static_cast<SHORT>(at.Y + 1), status.size()),
              status);
    // A line end moves it down with the cursor; the line written over its
    // old place holds nothing of it.
    write_out("OK  \n      5000 b.bin");
    const COORD next = cursor(console);
    EXPECT_EQ(next.Y, at.Y + 1);
    EXPECT_EQ(row_text(console, next.Y, 40),
              "      5000 b.bin" + std::string(24, ' '));
    EXPECT_EQ(row_text(console, static_cast<SHORT>(next.Y + 1), status.size()),
              status);
    platform::clear_status_row();
    EXPECT_EQ(row_text(console, static_cast<SHORT>(next.Y + 1), status.size()),
              std::string(status.size(), ' '));
    platform::draw_status_row(status.data(), status.size());
    platform::close_status_row();
    EXPECT_EQ(row_text(console, static_cast<SHORT>(next.Y + 1), status.size()),
              std::string(status.size(), ' '));
    write_out("OK  \n");
  }
  CloseHandle(console);
}

TEST_F(StatusRowTest, NoRowWhenOutputIsNoConsole) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  {
    const StandardOutput output(writeEnd);
    EXPECT_FALSE(platform::open_status_row());
    EXPECT_EQ(platform::status_row_columns(), 0u);
  }
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

}  // namespace
