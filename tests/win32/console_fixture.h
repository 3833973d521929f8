// What the console cases share: standard output put in another handle's
// place, and the console's own output.
#ifndef QUORV_TESTS_WIN32_CONSOLE_FIXTURE_H_
#define QUORV_TESTS_WIN32_CONSOLE_FIXTURE_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace win32_test {

// Puts `handle` in standard output's place for the life of the object.
class StandardOutput {
 public:
  explicit StandardOutput(HANDLE handle)
      : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    SetStdHandle(STD_OUTPUT_HANDLE, handle);
  }
  ~StandardOutput() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

 private:
  HANDLE saved_;
};

// The console's own output; a process started without one (as under a
// headless Wine) is given one.
inline HANDLE open_console_output() {
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE && AllocConsole()) {
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  }
  return console;
}

}  // namespace win32_test

#endif  // QUORV_TESTS_WIN32_CONSOLE_FIXTURE_H_
