#include "platform/common/wildcard.h"

#include <vector>

namespace {

// Bytes in the character that starts at `at`: a whole UTF-8 sequence, or a
// single byte where the bytes are not UTF-8 (POSIX names need not be).
size_t character_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

struct Token {
  enum Kind { kLiteral, kStar, kOne, kZeroOrOne } kind;
  std::string_view text;  // the literal character
};

// "?" matches zero or one character where its run of "?" ends the pattern
// or stands just before a dot, exactly one elsewhere.
std::vector<Token> tokens_of(std::string_view pattern) {
  std::vector<Token> tokens;
  size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at];
    if (c == '*') {
      tokens.push_back({Token::kStar, {}});
      ++at;
    } else if (c == '?') {
      size_t end = at;
      while (end < pattern.size() && pattern[end] == '?') ++end;
      const bool optional = end == pattern.size() || pattern[end] == '.';
      for (; at < end; ++at) {
        tokens.push_back({optional ? Token::kZeroOrOne : Token::kOne, {}});
      }
    } else {
      const size_t length = character_length(pattern, at);
      tokens.push_back({Token::kLiteral, pattern.substr(at, length)});
      at += length;
    }
  }
  return tokens;
}

// Adds to `states` every token position reachable without taking a
// character: past stars and optional question marks.
void close_over_empty(const std::vector<Token>& tokens,
                      std::vector<char>* states) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if ((*states)[i] != 0 && tokens[i].kind != Token::kLiteral &&
        tokens[i].kind != Token::kOne) {
      (*states)[i + 1] = 1;
    }
  }
}

// The pattern as an automaton over the name's characters: one pass over
// the name, every alternative followed at once, so no pattern can make it
// slow or deep.
bool glob_matches(std::string_view pattern, std::string_view name) {
  const std::vector<Token> tokens = tokens_of(pattern);
  std::vector<char> states(tokens.size() + 1, 0);
  std::vector<char> next(tokens.size() + 1, 0);
  states[0] = 1;
  close_over_empty(tokens, &states);
  size_t at = 0;
  while (at < name.size()) {
    const size_t length = character_length(name, at);
    const std::string_view character = name.substr(at, length);
    at += length;
    bool any = false;
    next.assign(next.size(), 0);
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (states[i] == 0) continue;
      const Token& token = tokens[i];
      if (token.kind == Token::kStar) {
        next[i] = 1;
        any = true;
      } else if (token.kind != Token::kLiteral || token.text == character) {
        next[i + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
    close_over_empty(tokens, &next);
    states.swap(next);
  }
  return states[tokens.size()] != 0;
}

bool has_dot(std::string_view name) {
  return name.find('.') != std::string_view::npos;
}

}  // namespace

bool wildcard_matches(std::string_view pattern, std::string_view name) {
  if (glob_matches(pattern, name)) return true;
  if (has_dot(name) || pattern.empty()) return false;
  // A name without an extension: "readme.*" matches readme, and a final
  // dot ("*.", "readme.") asks for a name without one.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return glob_matches(pattern.substr(0, pattern.size() - 2), name);
  }
  if (pattern.back() == '.') {
    return glob_matches(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}
