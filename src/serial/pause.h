#pragma once

// The calling thread waits a while: the system's sleep, or in the browser the page's timer, so
// that the page runs (and bytes arrive) meanwhile. A stop asked for meanwhile ends a pause in the
// browser early; elsewhere the pause is short enough for the waits that take it.

namespace serial {

// Waits about `ms` milliseconds; with 0 only lets whatever else waits run.
void pauseMs(int ms);

}  // namespace serial
