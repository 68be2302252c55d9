#include "system/Alarm.h"

#include "platform/Platform.h"

namespace Alarm {
namespace {

constexpr uint32_t kTickMilliseconds = 55;

// The tick on which the alarm fires; with no alarm set it has fired.
uint32_t fireTick = 0;

uint32_t CurrentTick() { return platform::MillisecondsSinceStart() / kTickMilliseconds; }

}  // namespace

void InitAlarm() { fireTick = 0; }

void SetAlarm(uint32_t milliseconds) {
  // Fires on the tick after the count of whole ticks has run out.
  fireTick = CurrentTick() + milliseconds / kTickMilliseconds + 1;
}

bool AlarmFired() { return CurrentTick() >= fireTick; }

void WaitAlarm() {
  while (!AlarmFired()) {
    uint32_t now = platform::MillisecondsSinceStart();
    uint32_t due = fireTick * kTickMilliseconds;
    platform::SleepMilliseconds(due > now ? due - now : 1);
  }
}

}  // namespace Alarm
