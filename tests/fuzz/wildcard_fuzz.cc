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

#include "support/wildcard.h"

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

// Table matcher: matched[j] says whether the pattern read so far matches
// the first j characters of the name. Quadratic, but obviously right.
bool reference_glob(std::string_view pattern, std::string_view name) {
  std::vector<char> matched(name.size() + 1, 0);
  matched[0] = 1;
  for (char p : pattern) {
    std::vector<char> next(name.size() + 1, 0);
    if (p == '*') {
      char reachable = 0;
      for (size_t j = 0; j <= name.size(); ++j) {
        reachable = static_cast<char>(reachable | matched[j]);
        next[j] = reachable;
      }
    } else {
      for (size_t j = 0; j < name.size(); ++j) {
        if (matched[j] && (p == '?' || p == name[j])) next[j + 1] = 1;
      }
    }
    matched.swap(next);
  }
  return matched[name.size()] != 0;
}

bool reference_matches(std::string_view pattern, std::string_view name) {
  if (reference_glob(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         !has_dot(name) &&
         reference_glob(pattern.substr(0, pattern.size() - 2), name);
}

// A name the pattern must match: each "?" replaced by one character and
// each "*" by a run of characters, all taken from `source`.
std::string instantiate(std::string_view pattern, std::string_view source) {
  std::string name;
  size_t next = 0;
  auto take = [&]() -> char {
    const char c = next < source.size() ? source[next] : 'x';
    ++next;
    return c;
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
    // Without wildcards a pattern is a name, compared case-sensitively.
    check(result == (pattern == name), "literal pattern", pattern, name);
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

  const std::string built = instantiate(pattern, name);
  check(wildcard_matches(pattern, built), "no match for an instance", pattern,
        built);
  return 0;
}
