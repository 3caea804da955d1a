// The program as the fault tests run it: the file operations that the
// environment variable VL_FAIL names fail (file_fault_plan.h); with
// VL_FAIL_SIGNAL=N they raise the stop signal N instead and go on, as a
// stop that comes at that moment would (on Windows a console control
// event: Ctrl+C for 2, else Ctrl+Break; see RaiseStop); with VL_FAIL_KILL=1
// the process ends there at once, as one killed at that moment would.
// VL_CLOCK=YYYYMMDDHHMMSS sets the clock the program reads (clock.h) to
// that moment, so that runs share a second whatever the machine's load.
#include <cstdlib>
#include <string>

#include "clock.h"
#include "file_fault_plan.h"
#include "platform.h"
#include "program.h"
#include "stop.h"

namespace {

int g_signal = 0;
LocalTime g_clock;

LocalTime FixedClock() { return g_clock; }

int Digits(const char* text, int from, int count) {
  return std::atoi(std::string(text + from, static_cast<size_t>(count)).c_str());
}

bool RaiseAndGoOn() {
  RaiseStop(g_signal);
  return false;
}

bool EndAtOnce() { std::_Exit(137); }

}  // namespace

int main(int argc, char** argv) {
  const char* plan = std::getenv("VL_FAIL");
  if (plan != nullptr) SetFileFaults(plan);
  const char* signal_number = std::getenv("VL_FAIL_SIGNAL");
  if (signal_number != nullptr) {
    g_signal = std::atoi(signal_number);
    OnFileFault(RaiseAndGoOn);
  }
  const char* kill = std::getenv("VL_FAIL_KILL");
  if (kill != nullptr && std::string(kill) == "1") OnFileFault(EndAtOnce);
  const char* clock = std::getenv("VL_CLOCK");
  if (clock != nullptr && std::string(clock).size() == 14) {
    g_clock = LocalTime{Digits(clock, 0, 4), Digits(clock, 4, 2),  Digits(clock, 6, 2),
                        Digits(clock, 8, 2), Digits(clock, 10, 2), Digits(clock, 12, 2)};
    ClockSource = FixedClock;
  }
  PrepareProcess();
  SetProgramArguments(argc, argv);
  return RunProgram();
}
