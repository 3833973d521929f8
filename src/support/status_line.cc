#include "support/status_line.h"

#include <string>

#include "quorv/platform/clock.h"
#include "quorv/platform/status_row.h"
#include "quorv/records.h"
#include "support/emit.h"
#include "support/status_text.h"

namespace {

// A run over in a moment shows no line at all; one that goes on is redrawn
// a few times a second.
constexpr uint32_t kFirstDrawMs = 1000;
constexpr uint32_t kRedrawMs = 250;

struct StatusLine {
  bool active = false;  // this run shows the line
  bool drawn = false;   // it has been on the screen
  CountProgress* totals = nullptr;
  uint32_t firstDraw = 0;  // tick at which the line may first appear
  uint32_t lastDraw = 0;
  uint32_t lastTick = 0;
  uint64_t filesDone = 0;
  uint64_t bytesDone = 0;   // of the files done with
  uint64_t fileOffset = 0;  // of the file being checked
  RateWindow rate;
};

StatusLine g_status;

StatusFigures current_figures() {
  StatusFigures figures;
  figures.filesDone = g_status.filesDone;
  figures.bytesDone = g_status.bytesDone + g_status.fileOffset;
  // Read `done` first: the totals read after it are final when it is set.
  figures.counting = !g_status.totals->done.load(std::memory_order_acquire);
  figures.filesTotal = g_status.totals->files.load(std::memory_order_relaxed);
  figures.bytesTotal = g_status.totals->bytes.load(std::memory_order_relaxed);
  figures.rateKnown = window_rate(g_status.rate, &figures.bytesPerSecond);
  return figures;
}

void draw_now(uint32_t now) {
  g_status.lastDraw = now;
  if (!g_status.drawn) {
    if (!platform::open_status_row()) {
      g_status.active = false;
      return;
    }
    g_status.drawn = true;
  }
  add_rate_sample(&g_status.rate, now,
                  g_status.bytesDone + g_status.fileOffset);
  const size_t columns = platform::status_row_columns();
  if (columns == 0) return;
  const std::string text = status_text(current_figures(), columns);
  platform::draw_status_row(text.data(), text.size());
}

}  // namespace

bool status_line_wanted() {
  const bool checks = !g_settings.directoriesOnly && !seek_mode(g_settings);
  return g_settings.statusLine && checks && console_is_terminal();
}

void start_status_line(CountProgress* totals) {
  g_status = StatusLine{};
  g_status.active = true;
  g_status.totals = totals;
  const uint32_t now = platform::tick_count();
  g_status.firstDraw = now + kFirstDrawMs;
  g_status.lastDraw = now;
  g_status.lastTick = now;
}

void status_line_tick() {
  if (!g_status.active) return;
  const uint32_t now = platform::tick_count();
  // A run held up before the line first came (stopped with Ctrl-Z, or in
  // the background) has not been going on for that time: a run that is
  // over in a moment once it goes on still shows no line.
  if (!g_status.drawn && now - g_status.lastTick > kFirstDrawMs) {
    g_status.firstDraw = now + kFirstDrawMs;
  }
  g_status.lastTick = now;
  // Signed differences: the tick count wraps.
  if (static_cast<int32_t>(now - g_status.firstDraw) < 0) return;
  if (g_status.drawn && now - g_status.lastDraw < kRedrawMs) return;
  draw_now(now);
}

void status_file_offset(uint64_t offset) {
  g_status.fileOffset = offset;
  status_line_tick();
}

void status_file_done(uint64_t size) {
  ++g_status.filesDone;
  g_status.bytesDone += size;
  g_status.fileOffset = 0;
}

void pause_status_line() {
  if (g_status.drawn) platform::clear_status_row();
}

void resume_status_line() {
  if (!g_status.active) return;
  const uint32_t now = platform::tick_count();
  if (!g_status.drawn) {
    // The wait at the prompt is no part of a quick run.
    g_status.firstDraw = now + kFirstDrawMs;
    return;
  }
  draw_now(now);
}

void finish_status_line() {
  if (g_status.totals != nullptr) {
    g_status.totals->stop.store(true, std::memory_order_relaxed);
  }
  if (!g_status.active) return;
  g_status.active = false;
  if (!g_status.drawn) return;
  // The last figures are the run's own, shown once before they go.
  draw_now(platform::tick_count());
  platform::close_status_row();
}
