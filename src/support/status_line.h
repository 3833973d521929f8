// The status line of a run on a terminal: files and bytes done of the
// total, the rate over the last seconds and the time left, kept on the
// terminal's last row below the scrolling lines and gone before the
// summary. Nothing here writes to redirected output or a log file.
#ifndef QUORV_SUPPORT_STATUS_LINE_H_
#define QUORV_SUPPORT_STATUS_LINE_H_

#include <atomic>
#include <cstdint>

// The totals of the run as the counting walk finds them, shared with the
// thread it runs on. `stop` asks it to end; it sets `released` when it
// will touch nothing of this record any more.
struct CountProgress {
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> released{false};
};

// Whether this run shows a status line: checking runs (verify and
// compare) with standard output on a terminal, unless /-p.
bool status_line_wanted();

// Starts showing the run's progress against `totals` (which outlives the
// run). Called once, before the walk.
void start_status_line(CountProgress* totals);
// Draws the line when it is due; cheap enough for every entry and chunk.
void status_line_tick();
// The file being checked has `offset` bytes behind it.
void status_file_offset(uint64_t offset);
// One file of the selection is done with (checked or reported), `size`
// bytes of it.
void status_file_done(uint64_t size);
// Around the cancel prompt: the row is blank while the person answers, and
// drawn again after.
void pause_status_line();
void resume_status_line();
// Before the summary: the row is drawn a last time with the final counts,
// then removed, and the counting walk is told to stop.
void finish_status_line();

#endif  // QUORV_SUPPORT_STATUS_LINE_H_
