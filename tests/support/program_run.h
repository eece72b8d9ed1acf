#pragma once
// Running a real program to its end and looking at what it did, for the tests of the
// programs (through the harness's child_process), and a scratch folder for their files.
#include <string>
#include <vector>

// A folder of its own under the system's temporary folder, removed with its files.
struct scratch_folder {
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;
    // Writes `bytes` into the file `name` of the folder and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const;
    std::string path;
};

struct program_run {
    int status;      // the exit status, or 128 + the signal that ended the program
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the program argv[0] with its arguments, standard input empty, and waits for it to
// end (60 s at most). Standard output goes to `out_path` instead when one is given (`out`
// then stays empty).
program_run run_program(std::vector<std::string> argv, const char *out_path = nullptr);

// Runs the program argv[0] as run_program does, with its standard input opened from the
// file (or folder) `input_path`.
program_run run_program_reading(const std::vector<std::string> &argv,
                                const std::string &input_path);

// `word` in single quotes, one word for sh -c (it must hold no single quote itself).
std::string quoted(const std::string &word);

// The lines of `text`, each without its newline.
std::vector<std::string> lines_of(const std::string &text);

// The whole content of the file `path` (empty when it cannot be read).
std::string read_file_bytes(const std::string &path);
