// The interval timer that sums each file's data work, and the keyboard
// interrupt between directory entries.
#ifndef QUORV_SUPPORT_TIMER_KEYBOARD_H_
#define QUORV_SUPPORT_TIMER_KEYBOARD_H_

#include <cstdint>

enum TimerOperation : int {
  kTimerReset = 0,
  kTimerStart = 1,
  kTimerStop = 2,
  kTimerRead = 3,
};

uint32_t run_timer(int operation);
bool timer_running();

// When a key is waiting: asks whether to cancel and sets or clears
// g_stopRequest; the time at the prompt is not counted.
void poll_keyboard();

#endif  // QUORV_SUPPORT_TIMER_KEYBOARD_H_
