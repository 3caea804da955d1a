// How the test tools stop a program as a stop from outside does: SIGTERM
// (POSIX); Ctrl+Break, delivered as the system delivers a console's control
// event (Windows).
#pragma once

// Sends the process `pid` that stop; returns once its handler has run
// (Windows), or once the signal is pending (POSIX).
void SendStop(long pid);
// Stops this process as the stop signal `signal` from outside would, and
// returns once its handler has run: the signal is raised (POSIX); the
// console's control event (Ctrl+C for SIGINT, else Ctrl+Break) is
// delivered (Windows).
void RaiseStop(int signal);
