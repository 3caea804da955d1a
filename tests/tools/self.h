// How the stand-in tool learns who it is and what it was asked.
#pragma once

#include <string>
#include <vector>

// Returns the full path of the running executable.
std::string SelfPath();
// Returns the arguments without the program item, as the C runtime's argv
// gives them.
std::vector<std::string> SelfArguments(int argc, char** argv);
