// The console rules: percentages are for a console window only (not a
// pipe, a file or the NUL device, which the runtime calls a terminal too),
// and the cancel prompt goes to the console's own output whatever standard
// output is.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "quorv/platform/console.h"

#include <windows.h>

#include <string>

#include "console_fixture.h"
#include "win32_fixture.h"

namespace {

using win32_test::open_console_output;
using win32_test::StandardOutput;

class ConsoleTest : public win32_test::TempFolderTest {};

TEST_F(ConsoleTest, PipesFilesAndTheNullDeviceAreNoTerminal) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const HANDLE file =
      CreateFileW(win32_test::wide(root_ + "out.txt").c_str(), GENERIC_WRITE, 0,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE null =
      CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null, INVALID_HANDLE_VALUE);
  for (const HANDLE handle : {writeEnd, file, null}) {
    const StandardOutput output(handle);
    EXPECT_FALSE(platform::stdout_is_terminal());
  }
  CloseHandle(null);
  CloseHandle(file);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

TEST_F(ConsoleTest, AConsoleWindowIsATerminal) {
  const HANDLE console = open_console_output();
  if (console == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no console can be had here (a headless Wine has none)";
  }
  {
    const StandardOutput output(console);
    EXPECT_TRUE(platform::stdout_is_terminal());
  }
  CloseHandle(console);
}

// With standard output a pipe, the prompt still reaches the console's
// screen, and nothing of it the pipe.
TEST_F(ConsoleTest, PromptGoesToTheConsoleWhateverStandardOutputIs) {
  const HANDLE console = open_console_output();
  if (console == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no console can be had here (a headless Wine has none)";
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const std::string prompt = "Do you want to cancel (y/n)?:";
  {
    const StandardOutput output(writeEnd);
    EXPECT_TRUE(
        platform::write_to_keyboard_terminal(prompt.data(), prompt.size()));
  }
  std::wstring shown(prompt.size(), L'\0');
  DWORD count = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(console, shown.data(),
                                          static_cast<DWORD>(shown.size()),
                                          info.dwCursorPosition, &count));
  shown.resize(count);
  EXPECT_EQ(win32_test::utf8(shown), prompt);
  DWORD waiting = 0;
  ASSERT_TRUE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr));
  EXPECT_EQ(waiting, 0u);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  CloseHandle(console);
}

}  // namespace
