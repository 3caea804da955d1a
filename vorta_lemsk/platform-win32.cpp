#include "platform.h"
void SetProgramArguments(int, char**) {}
