// Fuzzes wildcard_matches. The input is the pattern, a NUL byte, then the
// name; without a NUL byte the name is empty.
//
// The result is checked against a straightforward dynamic-programming
// matcher and against properties that follow from the rules directly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/wildcard.h"

namespace {

void check(bool condition, const char* what, std::string_view pattern,
           std::string_view name) {
  if (condition) return;
  fprintf(stderr, "wildcard_fuzz: %s\n  pattern (%zu bytes): \"", what,
          pattern.size());
  fwrite(pattern.data(), 1, pattern.size(), stderr);
  fprintf(stderr, "\"\n  name (%zu bytes): \"", name.size());
  fwrite(name.data(), 1, name.size(), stderr);
  fprintf(stderr, "\"\n");
  abort();
}

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool has_dot(std::string_view text) {
  return text.find('.') != std::string_view::npos;
}

// The characters of a text: whole UTF-8 sequences, or single bytes where
// the bytes are not UTF-8. Written apart from the matcher's own reading.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t want = b < 0xC2   ? 1
                        : b < 0xE0 ? 2
                        : b < 0xF0 ? 3
                        : b < 0xF5 ? 4
                                   : 1;
    size_t have = 1;
    while (have < want && i + have < text.size() &&
           (static_cast<unsigned char>(text[i + have]) & 0xC0) == 0x80) {
      ++have;
    }
    const size_t length = have == want ? want : 1;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// Table matcher: matched[j] says whether the pattern read so far matches
// the first j characters of the name. Quadratic, but obviously right. A
// "?" whose run of "?" ends the pattern or meets a dot may also match
// nothing.
bool reference_glob(std::string_view pattern, std::string_view name) {
  const std::vector<std::string_view> p = characters(pattern);
  const std::vector<std::string_view> n = characters(name);
  std::vector<char> matched(n.size() + 1, 0);
  matched[0] = 1;
  for (size_t k = 0; k < p.size(); ++k) {
    std::vector<char> next(n.size() + 1, 0);
    if (p[k] == "*") {
      char reachable = 0;
      for (size_t j = 0; j <= n.size(); ++j) {
        reachable = static_cast<char>(reachable | matched[j]);
        next[j] = reachable;
      }
    } else {
      bool optional = false;
      if (p[k] == "?") {
        size_t end = k;
        while (end < p.size() && p[end] == "?") ++end;
        optional = end == p.size() || p[end] == ".";
      }
      for (size_t j = 0; j <= n.size(); ++j) {
        if (!matched[j]) continue;
        if (optional) next[j] = 1;
        if (j < n.size() && (p[k] == "?" || p[k] == n[j])) next[j + 1] = 1;
      }
    }
    matched.swap(next);
  }
  return matched[n.size()] != 0;
}

bool reference_matches(std::string_view pattern, std::string_view name) {
  if (reference_glob(pattern, name)) return true;
  if (has_dot(name)) return false;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return reference_glob(pattern.substr(0, pattern.size() - 2), name);
  }
  return !pattern.empty() && pattern.back() == '.' &&
         reference_glob(pattern.substr(0, pattern.size() - 1), name);
}

// A name the pattern must match: each "?" replaced by one character and
// each "*" by a run of characters, all taken from `source`.
std::string instantiate(std::string_view pattern, std::string_view source) {
  std::string name;
  size_t next = 0;
  // ASCII characters only, so that none joins a neighbour into one UTF-8
  // character.
  auto take = [&]() -> char {
    const auto c =
        static_cast<unsigned char>(next < source.size() ? source[next] : 'x');
    ++next;
    return static_cast<char>(' ' + c % 95);
  };
  for (char p : pattern) {
    if (p == '?') {
      name += take();
    } else if (p == '*') {
      const size_t run = static_cast<unsigned char>(take()) % 4;
      for (size_t i = 0; i < run; ++i) name += take();
    } else {
      name += p;
    }
  }
  return name;
}

// Keeps the quadratic reference affordable on long inputs.
constexpr size_t kReferenceCells = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos
                                    ? std::string_view()
                                    : input.substr(split + 1);

  const bool result = wildcard_matches(pattern, name);

  if ((pattern.size() + 1) * (name.size() + 1) <= kReferenceCells) {
    check(result == reference_matches(pattern, name),
          "disagrees with the reference matcher", pattern, name);
  }

  check(wildcard_matches("*", name), "\"*\" does not match", "*", name);
  check(wildcard_matches("*.*", name), "\"*.*\" does not match", "*.*", name);

  if (!has_wildcard(pattern)) {
    // Without wildcards a pattern is a name, compared case-sensitively; a
    // final dot also takes the name without it that has no extension.
    const bool bare = !pattern.empty() && pattern.back() == '.' &&
                      !has_dot(name) &&
                      pattern.substr(0, pattern.size() - 1) == name;
    check(result == (pattern == name || bare), "literal pattern", pattern,
          name);
    // Such a pattern with ".*" appended: the name itself when it has no
    // dot (readme.* matches readme), else the name, a dot and anything.
    const std::string dotted = std::string(pattern) + ".*";
    const bool expected = has_dot(name) ? name.substr(0, dotted.size() - 1) ==
                                              std::string(pattern) + "."
                                        : pattern == name;
    check(wildcard_matches(dotted, name) == expected, "literal pattern .*",
          dotted, name);
  }

  // Without a dot in the name, the ".*" ending is the only way to match.
  if (!has_dot(name) && wildcard_matches(std::string(pattern) + ".*", name)) {
    check(wildcard_matches(pattern, name), "\".*\" rule without its stem",
          pattern, name);
  }

  // A leading "*" can only widen what matches.
  if (result) {
    check(wildcard_matches("*" + std::string(pattern), name),
          "leading * narrowed the match", pattern, name);
  }

  // A byte of the pattern that is no UTF-8 character by itself could join
  // the characters put beside it.
  bool whole = true;
  for (std::string_view c : characters(pattern)) {
    if (c.size() == 1 && static_cast<unsigned char>(c[0]) >= 0x80)
      whole = false;
  }
  if (whole) {
    const std::string built = instantiate(pattern, name);
    check(wildcard_matches(pattern, built), "no match for an instance", pattern,
          built);
  }
  return 0;
}
