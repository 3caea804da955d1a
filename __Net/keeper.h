// The program's keeper: nothing a tool started outlives the program, also
// when one of the program's own processes is killed outright.
#pragma once

// Called once at the start, before any thread or tool. POSIX: the program
// forks. The process that was started (the one a scheduler or a shell
// knows by its pid) stays behind as the keeper, a child subreaper that
// only passes its signals on to the other, the worker, which runs the
// program and returns from here. When the worker ends, the keeper ends
// every process that is left (the worker's tools and whatever they left
// outside their process groups come to it), then ends as the worker did:
// with its exit code, or by its signal. When the keeper is killed, the
// worker, itself a subreaper of its tools' descendants, ends every one of
// them at once and then itself, as a killed program would end, the run
// left without its verdict. Windows: nothing; every tool runs in a job
// object that ends with the program.
void StartKeeper();
