// Fuzzes format_thousands. The first input byte chooses the width (0..40);
// every further byte becomes one decimal digit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/run_report.h"

namespace {

void check(bool condition, const char* what, const std::string& digits,
           int width, const std::string& result) {
  if (condition) return;
  fprintf(stderr,
          "format_thousands_fuzz: %s\n  digits: \"%s\"\n  width: %d\n"
          "  result: \"%s\"\n",
          what, digits.c_str(), width, result.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int width = data[0] % 41;
  std::string digits;
  for (size_t i = 1; i < size; ++i) {
    digits += static_cast<char>('0' + data[i] % 10);
  }

  const std::string result = format_thousands(digits, width);
  auto expect = [&](bool condition, const char* what) {
    check(condition, what, digits, width, result);
  };

  expect(result.size() >= static_cast<size_t>(width), "narrower than width");
  const size_t padding = result.find_first_not_of(' ');
  const std::string grouped =
      padding == std::string::npos ? std::string() : result.substr(padding);
  const size_t spaces = result.size() - grouped.size();
  // Spaces only fill the field; a number wider than it gets none.
  if (spaces > 0) {
    expect(result.size() == static_cast<size_t>(width), "padded past width");
  }
  expect(grouped.find(' ') == std::string::npos, "space inside the number");

  std::string ungrouped;
  for (char c : grouped) {
    if (c != ',') ungrouped += c;
  }
  expect(ungrouped == digits, "removing the commas loses the digits");

  // Counting from the right, every fourth character is a comma and no
  // other is, and the number never begins with one.
  for (size_t fromRight = 0; fromRight < grouped.size(); ++fromRight) {
    const bool comma = grouped[grouped.size() - 1 - fromRight] == ',';
    expect(comma == (fromRight % 4 == 3), "comma out of place");
  }
  if (!grouped.empty()) expect(grouped.front() != ',', "leading comma");
  return 0;
}
