// The console keeps no status row yet: a run there shows the scrolling
// lines alone, as with /-p.
#include "quorv/platform/status_row.h"

namespace platform {

bool open_status_row() { return false; }
size_t status_row_columns() { return 0; }
void draw_status_row(const char*, size_t) {}
void clear_status_row() {}
void close_status_row() {}

}  // namespace platform
