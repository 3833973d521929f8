#include "tree/open_read.h"

#include "quorv/records.h"

LastOpenError g_lastOpenError;

void error_name_text(platform::ErrorCode code, const char* action) {
  g_lastOpenError.text = action;
  g_lastOpenError.text += platform::error_name(code);
}

void record_open_error(platform::ErrorCode code) {
  g_lastOpenError.code = code;
  error_name_text(code, "Open ");
}
