/*
 * Checks the building of JSON output lines, from the text helpers up to whole objects. UTF-8
 * validation, lossy replacement, base64 and quoting are tried on plain strings first. The last
 * tests add fields to a JsonObject and render it with json_line, where a name with invalid bytes
 * brings replacement and base64 together.
 */
#include "support/json_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonLinesTest, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain.txt", true},
      {"\xC3\xA9t\xC3\xA9", true},  // été
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // an emoji, four bytes
      {"\xFF", false},              // never a UTF-8 byte
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"a\x80z", false},            // a lone continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

// Replacement goes byte by byte, not by sequence: the two bytes left of a cut-off three-byte
// character become two replacement characters.
TEST(JsonLinesTest, LossyTextReplacesEachInvalidByte) {
  EXPECT_EQ(lossy_utf8("ok\xC3\xA9"), "ok\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("x\xE2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

// One leftover byte gives two characters and "==", two give three and "=". The last case shows
// that "/" of the standard alphabet is used.
TEST(JsonLinesTest, Base64OfRfc4648) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foob"), "Zm9vYg==");
  EXPECT_EQ(base64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64("\xFF\xFE\xFD"), "//79");
}

// Newline, tab and return have short escapes, while other control bytes become four lowercase hex
// digits. The slash, byte 7F and valid UTF-8 pass unchanged.
TEST(JsonLinesTest, QuotedTextEscapesWhatJsonAsks) {
  EXPECT_EQ(json_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_quoted("l\nt\tr\r"), "\"l\\nt\\tr\\r\"");
  EXPECT_EQ(json_quoted(std::string("\x01\x1F", 2)), "\"\\u0001\\u001f\"");
  EXPECT_EQ(json_quoted("\xC3\xA9/\x7F"), "\"\xC3\xA9/\x7F\"");
}

TEST(JsonLinesTest, ObjectOnOneLine) {
  JsonObject object;
  json_text(&object, "type", "file");
  json_name(&object, "path", "sub/ok.txt");
  // The largest 64-bit value must come out digit for digit; a detour through a double would round
  // it.
  json_number(&object, "size", 18446744073709551615u);
  json_flag(&object, "dates_differ", false);
  EXPECT_EQ(json_line(object),
            "{\"type\":\"file\",\"path\":\"sub/ok.txt\","
            "\"size\":18446744073709551615,\"dates_differ\":false}\n");
}

// The extra field, named after the key, keeps the exact bytes that the replacement loses. A valid
// name, as in the test above, gets no such field.
TEST(JsonLinesTest, NameThatIsNotUtf8GetsItsBytesBeside) {
  JsonObject object;
  json_name(&object, "path", "bad\xFF.txt");
  EXPECT_EQ(
      json_line(object),
      "{\"path\":\"bad\xEF\xBF\xBD.txt\",\"path_base64\":\"YmFk/y50eHQ=\"}\n");
}

}  // namespace
