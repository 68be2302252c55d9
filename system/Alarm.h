// Module Alarm: the timer alarm behind DOS.Delay. The alarm counts 55 ms
// ticks and fires on the tick after its count runs out.

#ifndef TIFF2VOR_SYSTEM_ALARM_H_
#define TIFF2VOR_SYSTEM_ALARM_H_

#include <cstdint>

#include "system/Startup.h"

namespace Alarm {

void SetAlarm(uint32_t milliseconds);  // count := milliseconds / 55
bool AlarmFired();
void WaitAlarm();  // until AlarmFired

// The module's start-up, place 3 (after Fast): no alarm is set.
void InitAlarm();
inline const Startup::Step startupStep{3, InitAlarm};

}  // namespace Alarm

#endif  // TIFF2VOR_SYSTEM_ALARM_H_
