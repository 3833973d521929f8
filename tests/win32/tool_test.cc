// The built tool started with exact command lines, as a Windows shell
// hands them over: the tool splits its line itself.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_files.h"
#include "win32_fixture.h"

namespace {

using win32_test::utf8;
using win32_test::wide;

// quorv.exe lies in the folder above the test program's.
std::wstring tool_path() {
  std::wstring path(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  path.resize(path.find_last_of(L'\\'));
  path.resize(path.find_last_of(L'\\') + 1);
  return path + L"quorv.exe";
}

struct ToolRun {
  DWORD status = 1000;
  std::string out;  // the bytes written to the pipe
};

// Runs `arguments` (UTF-8, as typed after the program name) and collects
// what the tool writes to its redirected output.
ToolRun run_tool(const std::string& arguments) {
  ToolRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::wstring line = L"\"" + tool_path() + L"\" " + wide(arguments);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (started) {
    char area[4096];
    DWORD count = 0;
    while (ReadFile(readEnd, area, sizeof(area), &count, nullptr) &&
           count > 0) {
      run.out.append(area, count);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class ToolTest : public win32_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* folder : {"data", "my data", kCyrillic}) {
      win32_test::make_folder(root_ + folder);
    }
    test_files::WriteFile(root_ + "data\\a.txt", "data");
    test_files::WriteFile(root_ + "my data\\a.txt", "data");
    test_files::WriteFile(root_ + kCyrillic + "\\\xce\xb1.txt", "alpha");
  }
  static constexpr const char* kCyrillic = "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe";
};

TEST_F(ToolTest, AQuotedFolderMayEndInABackslash) {
  const struct {
    std::string arguments;
    std::string header;  // the first line
    std::string summary;
  } cases[] = {
      {"\"" + root_ + "data\\\" /v3", " Verify " + root_ + "data\\ (*.*)",
       " *** All files are ok ***"},
      {"\"" + root_ + "my data\\\" /v3", " Verify " + root_ + "my data\\ (*.*)",
       " *** All files are ok ***"},
      {"\"" + root_ + "my data\\\" \"" + root_ + "data\\\" /v3 /-t",
       " Compare " + root_ + "my data\\ to " + root_ + "data\\ (*.*)",
       " *** All files are the same ***"},
      // A program that quotes its arguments doubles the final backslash.
      {"\"" + root_ + "my data\\\\\" /v3",
       " Verify " + root_ + "my data\\ (*.*)", " *** All files are ok ***"},
      // The name reaches the tool whole, whatever the code page.
      {"\"" + root_ + kCyrillic + "\\\" /v3",
       " Verify " + root_ + kCyrillic + "\\ (*.*)",
       " *** All files are ok ***"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(c.arguments);
    EXPECT_EQ(run.status, 0u) << c.arguments << "\n" << run.out;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 5u) << c.arguments << "\n" << run.out;
    EXPECT_EQ(lines[0], c.header) << c.arguments;
    EXPECT_EQ(lines[lines.size() - 2], c.summary) << run.out;
  }
}

// A file that another program holds open for writing cannot be opened so
// that nobody writes to it while it is read: it is reported as not
// accessible, with error 32, and the run goes on. One held open for reading
// only is checked.
TEST_F(ToolTest, AFileHeldOpenForWritingIsNotAccessible) {
  test_files::WriteFile(root_ + "data\\b.txt", "read");
  const HANDLE writer = CreateFileW(
      wide(root_ + "data\\a.txt").c_str(), GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const HANDLE reader =
      CreateFileW(wide(root_ + "data\\b.txt").c_str(), GENERIC_READ,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const ToolRun run = run_tool("\"" + root_ + "data\" /v1 /e");
  CloseHandle(reader);
  CloseHandle(writer);
  const std::vector<std::string> lines = lines_of(run.out);
  const std::vector<std::string> failure = {
      "*** path1 " + root_ + "data\\a.txt cannot be accessed",
      "*** Error 32 Open ERROR_SHARING_VIOLATION  "};
  const auto at =
      std::search(lines.begin(), lines.end(), failure.begin(), failure.end());
  EXPECT_NE(at, lines.end()) << run.out;
  bool checked = false;
  for (const std::string& line : lines) {
    checked = checked || (line.rfind(root_ + "data\\b.txt", 0) == 0 &&
                          line.find("OK") != std::string::npos);
  }
  EXPECT_TRUE(checked) << run.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      " *** 1 files could not be accessed ***"),
            lines.end())
      << run.out;
}

// Redirected output is UTF-8, whatever the console's code page.
TEST_F(ToolTest, RedirectedOutputIsUtf8) {
  const ToolRun run = run_tool("\"" + root_ + kCyrillic + "\" /v0");
  EXPECT_EQ(run.status, 0u) << run.out;
  // The name's field is padded by bytes, as on POSIX.
  const std::string start = "         5 \xce\xb1.txt" + std::string(24, ' ');
  const size_t at = run.out.find(start);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("OK  \r\n", at), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" Dir= " + root_ + kCyrillic + "\\"),
            std::string::npos)
      << run.out;
}

}  // namespace
