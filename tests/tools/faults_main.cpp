// The program as the fault tests run it: the file operations that the
// environment variable VL_FAIL names fail (file_fault_plan.h).
#include <cstdlib>

#include "file_fault_plan.h"
#include "platform.h"
#include "program.h"

int main(int argc, char** argv) {
  const char* plan = std::getenv("VL_FAIL");
  if (plan != nullptr) SetFileFaults(plan);
  PrepareProcess();
  SetProgramArguments(argc, argv);
  return RunProgram();
}
