#include "tree/open_read.h"

#include "quorv/records.h"

LastOpenError g_lastOpenError;

void error_name_text(platform::SystemError error, const char* action) {
  g_lastOpenError.text = action;
  g_lastOpenError.text += platform::error_name(error.code);
  // After the padded name, so that the line begins as it always has.
  const std::string native = platform::native_error_text(error.native);
  if (!native.empty()) g_lastOpenError.text += " (" + native + ")";
}

void record_open_error(platform::SystemError error) {
  g_lastOpenError.error = error;
  error_name_text(error, "Open ");
}
