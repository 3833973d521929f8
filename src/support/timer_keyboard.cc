#include "support/timer_keyboard.h"

#include <cstdio>
#include <string>

#include "quorv/platform/clock.h"
#include "quorv/platform/console.h"
#include "quorv/records.h"
#include "support/display_name.h"
#include "support/emit.h"
#include "support/status_line.h"

StopRequest g_stopRequest = StopRequest::kNone;
bool g_entriesLeft = false;

namespace {

struct IntervalTimer {
  uint32_t accumulated = 0;
  uint32_t startTick = 0;
  bool running = false;
};

IntervalTimer g_timer;

}  // namespace

uint32_t run_timer(int operation) {
  switch (operation) {
    case kTimerReset:
      g_timer.accumulated = 0;
      g_timer.running = false;
      return 0;
    case kTimerStart:
      g_timer.running = true;
      g_timer.startTick = platform::tick_count();
      return 0;
    case kTimerStop:
      if (g_timer.running) {
        // Unsigned difference: a tick wrap inside one interval is harmless.
        g_timer.accumulated += platform::tick_count() - g_timer.startTick;
        g_timer.running = false;
      }
      return g_timer.accumulated;
    case kTimerRead:
      return g_timer.accumulated;
    default:
      return 0;
  }
}

bool timer_running() { return g_timer.running; }

namespace {

// The prompt and its echo go to the terminal the keys come from, so that
// they are seen when output is redirected and never land in it. The lines
// so far are written out first: the run may wait here for long.
void tell_keyboard(const std::string& text) {
  flush_output();
  platform::write_to_keyboard_terminal(text.data(), text.size());
}

}  // namespace

void poll_keyboard() {
  status_line_tick();
  if (!platform::key_waiting()) return;
  const bool wasRunning = g_timer.running;
  if (wasRunning) run_timer(kTimerStop);
  // Several keys typed at once bring one prompt; none of them is the answer.
  while (platform::key_waiting()) platform::read_key();
  pause_status_line();
  tell_keyboard("\nDo you want to cancel (y/n)?:");
  const int answer = platform::read_key();
  if (answer < 0) {
    // The terminal went away: no answer was given, so the run goes on.
    tell_keyboard("\n");
    g_stopRequest = StopRequest::kNone;
    resume_status_line();
    if (wasRunning) run_timer(kTimerStart);
    return;
  }
  // A control key is echoed as "?": the terminal would act on it.
  tell_keyboard(terminal_safe_text(std::string(1, static_cast<char>(answer))) +
                "\n");
  if (answer == 'Y' || answer == 'y') {
    g_stopRequest = StopRequest::kCancelled;
    return;
  }
  // Any other answer goes on, also past a stop a failure had asked for.
  g_stopRequest = StopRequest::kNone;
  resume_status_line();
  if (wasRunning) run_timer(kTimerStart);
}
