/*
 * Splits a mountinfo line at white space, finds the lone "-" and takes type and source from just
 * after it. Escapes are undone after the split, so a space in a source cannot break it. A rejected
 * line leaves the result untouched.
 */
#include "platform/common/mount_table.h"

#include <sstream>
#include <vector>

namespace {

// Undoes mountinfo's octal escapes of space, tab, newline and backslash.
std::string unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte: "\040" gives 0 * 64 + 4 * 8 + 0 =
    // 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
        field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      text +=
          static_cast<char>((field[i + 1] - '0') * 64 +
                            (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

}  // namespace

bool parse_mountinfo_line(const std::string& line, MountInfoLine* parsed) {
  // id parent major:minor root mountpoint options [optional...] - type
  // source superoptions
  std::istringstream stream(line);
  std::vector<std::string> fields;
  for (std::string field; stream >> field;) fields.push_back(field);
  if (fields.size() < 3) return false;
  // The optional fields start here and vary in number, so the dash has to be searched for.
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 2 >= fields.size()) return false;
  // "major:minor", both decimal.
  unsigned numbers[2] = {0, 0};
  int part = 0;
  size_t digits = 0;
  for (const char c : fields[2]) {
    if (c == ':' && part == 0 && digits != 0) {
      part = 1;
      // Nine digits at most, so the number fits in 32 bits.
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 9) {
      numbers[part] = numbers[part] * 10 + static_cast<unsigned>(c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  if (part != 1 || digits == 0) return false;
  uint64_t mountId = 0;
  for (const char c : fields[0]) {
    // Tested before the multiplication, so that times 10 plus 9 cannot overflow.
    if (c < '0' || c > '9' || mountId > (UINT64_MAX - 9) / 10) return false;
    mountId = mountId * 10 + static_cast<uint64_t>(c - '0');
  }
  parsed->mountId = mountId;
  parsed->major = numbers[0];
  parsed->minor = numbers[1];
  parsed->type = fields[dash + 1];
  parsed->source = unescaped(fields[dash + 2]);
  return true;
}
