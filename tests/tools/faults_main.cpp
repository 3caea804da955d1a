// The program as the fault tests run it: the file operations that the
// environment variable VL_FAIL names fail (file_fault_plan.h); with
// VL_FAIL_SIGNAL=N they raise signal N instead and go on, as a stop that
// comes at that moment would.
#include <csignal>
#include <cstdlib>

#include "file_fault_plan.h"
#include "platform.h"
#include "program.h"

namespace {

int g_signal = 0;

bool RaiseAndGoOn() {
  std::raise(g_signal);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* plan = std::getenv("VL_FAIL");
  if (plan != nullptr) SetFileFaults(plan);
  const char* signal_number = std::getenv("VL_FAIL_SIGNAL");
  if (signal_number != nullptr) {
    g_signal = std::atoi(signal_number);
    OnFileFault(RaiseAndGoOn);
  }
  PrepareProcess();
  SetProgramArguments(argc, argv);
  return RunProgram();
}
