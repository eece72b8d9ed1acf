#pragma once
// The folder that holds the running program, for the data files shipped beside it.
#include <string>

// The folder of the program's own file, without a trailing separator; empty when the
// platform cannot tell.
std::string program_folder();
