/*
 * Sends SIGTERM to another process, or raises a given signal here.
 */
#include <signal.h>
#include <sys/types.h>

#include "stop.h"

void SendStop(long pid) { kill(static_cast<pid_t>(pid), SIGTERM); }

void RaiseStop(int signal) { raise(signal); }
