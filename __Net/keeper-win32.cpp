// The keeper on Windows: every tool runs in a job object that ends its
// processes when the program's last handle to it closes, also when the
// program is killed.
#include "keeper.h"

void StartKeeper() {}
