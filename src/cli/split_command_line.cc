#include "cli/split_command_line.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  // The program name is taken as it stands, up to a blank or between
  // quotes: a folder name may end in a backslash there.
  std::string program;
  if (at < line.size() && line[at] == '"') {
    const size_t end = line.find('"', at + 1);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    program.assign(line.substr(at + 1, stop - at - 1));
    at = stop == line.size() ? stop : stop + 1;
  }
  while (at < line.size() && !is_blank(line[at])) program += line[at++];
  words.push_back(program);

  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size()) break;
    std::string word;
    bool quoted = false;
    while (at < line.size() && (quoted || !is_blank(line[at]))) {
      const char c = line[at];
      if (c == '"') {
        quoted = !quoted;
        ++at;
      } else if (c == '\\') {
        size_t run = 0;
        while (at + run < line.size() && line[at + run] == '\\') ++run;
        const bool beforeQuote =
            at + run < line.size() && line[at + run] == '"';
        // Before a quote, pairs stand for one backslash and an odd one is
        // itself; the quote then groups as any other.
        word.append(beforeQuote ? run / 2 + run % 2 : run, '\\');
        at += run;
      } else {
        word += c;
        ++at;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}
