#include "platform.h"
#include "program.h"

int main(int argc, char** argv) {
  SetProgramArguments(argc, argv);
  return RunProgram();
}
