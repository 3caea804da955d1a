// The stop signals: SIGINT, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break
// and the console's close), which reach a run through its console or from
// outside. Once caught they only record themselves and wake whoever waits:
// the runner, which passes them on to the tools, and a console write, which
// must never hold a stop.
#pragma once

#include <cstdint>

// From here on the stop signals only record themselves and wake the
// waits. One the program was started to ignore stays ignored. A blocked
// system call they come upon is not resumed (POSIX): it returns, and its
// caller looks at StopSignal().
void CatchStopSignals();
// Gives those signals their former dispositions back; one recorded since
// stays recorded.
void ReleaseStopSignals();
// Returns the stop signal recorded so far, 0 for none.
int StopSignal();
// Ends the process as `signal` (a value of StopSignal) would have ended it.
[[noreturn]] void EndByStopSignal(int signal);
// The code the process ends with by EndByStopSignal(signal), as its parent
// reads it: 128 + the signal's number (POSIX), the status of a console
// control event, 0xC000013A (Windows).
int64_t StopExitCode(int signal);

// What a wait can wait on besides its own work, to learn of a stop: the
// read end of a pipe that gets a byte per stop signal (POSIX), an event
// that each sets (Windows); -1 before CatchStopSignals. Readable or set
// only once StopSignal() is not 0.
intptr_t StopWakeHandle();
// Takes what the stop signals have put into StopWakeHandle() so far, so
// that it wakes a wait again only on the next one.
void DrainStopWake();
