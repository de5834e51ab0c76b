#pragma once

namespace qubrelo::detail {

// A wait of ms > 0 milliseconds on the system's own clock that handles the calling thread's
// events as they come and sleeps while none is pending; over early when the application exits.
// Each system's events folder has its own.
void DelayOnSystemClock(int ms);

}  // namespace qubrelo::detail
