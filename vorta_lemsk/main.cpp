/*
 * Prepares the process and hands over its arguments before the program runs.
 */
#include "platform.h"
#include "program.h"

int main(int argc, char** argv) {
  PrepareProcess();
  SetProgramArguments(argc, argv);
  return RunProgram();
}
