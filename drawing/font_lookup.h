#pragma once
// Where a font named on the command line is: a name with a path separator or ending in
// .jhf is a file as given; any other name is NAME.jhf in the first of these folders
// that has it: "hershey-fonts" beside the program (the Windows package ships the fonts
// there), then the folder of Debian's hershey-fonts-data where the build has one.
#include <string>
#include <vector>

namespace glintraven_draw {

// The folders searched for a bare font name, in order.
std::vector<std::string> font_folders();

// The file to open for `name`; empty for a bare name found in none of the folders,
// which *searched then lists.
std::string font_file_for(const std::string &name, std::vector<std::string> *searched);

} // namespace glintraven_draw
