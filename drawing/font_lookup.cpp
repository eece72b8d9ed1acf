/*
 * Turns a font name into the path of a file to open. A name with a separator or the .jhf ending
 * comes back untouched, without a look at the disk; any other is tried in each folder of
 * font_folders, in order, and the first file that opens for reading wins.
 */
#include "font_lookup.h"

#include "program_folder.h"

#include <cstdio>

namespace glintraven_draw {

namespace {
bool has_separator(const std::string &name) {
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool readable(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}
} // namespace

std::vector<std::string> font_folders() {
    std::vector<std::string> folders;
    std::string beside = program_folder();
    if (!beside.empty()) {
#ifdef _WIN32
        folders.push_back(beside + "\\hershey-fonts");
#else
        folders.push_back(beside + "/hershey-fonts");
#endif
    }
#ifdef GLINTRAVEN_HERSHEY_FONT_DIR
    folders.push_back(GLINTRAVEN_HERSHEY_FONT_DIR);
#endif
    return folders;
}

std::string font_file_for(const std::string &name, std::vector<std::string> *searched) {
    searched->clear();
    if (has_separator(name) || ends_with(name, ".jhf")) {
        return name;
    }
    for (const std::string &folder : font_folders()) {
#ifdef _WIN32
        std::string path = folder + "\\" + name + ".jhf";
#else
        std::string path = folder + "/" + name + ".jhf";
#endif
        // Noted before the try, so a failed search leaves every folder in the list, and a
        // successful one ends it with the folder that had the file.
        searched->push_back(folder);
        if (readable(path)) {
            return path;
        }
    }
    return {};
}

} // namespace glintraven_draw
