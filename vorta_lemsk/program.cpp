#include "program.h"
int RunProgram() { return 0; }
