#pragma once
// A program run by a test or by the tool: started with posix_spawn, its standard input
// fed from a pipe (incrementally, from a string, or closed), a file or the parent's,
// and its standard output and error captured (or passed through).
//
// The child starts with every signal at its default disposition and none blocked,
// whatever the parent holds, so a program sees SIGINT and SIGPIPE as it would from a
// shell. The parent ignores SIGPIPE once a child_process exists, so that writing to a
// reader that has gone fails with EPIPE instead of ending the test.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace glintraven_virtual {

struct exit_status {
    bool timed_out = false; // still running at the timeout; killed with SIGKILL
    bool signaled = false;  // ended by a signal
    int signal = 0;
    int code = 0; // exit code, 0..255, when not signaled
    // Resources the child itself used (not its own children), from wait4.
    double user_cpu_seconds = 0;
    double system_cpu_seconds = 0;
    long max_rss_kib = 0;
    // The status as a shell shows it in $?: the exit code, or 128 + the signal. A
    // program returning -6 from main exits with 250.
    int shell_status() const { return signaled ? 128 + signal : code; }
};

enum class stdin_source {
    pipe,       // write_stdin / close_stdin; `stdin_text` is written first
    file,       // `stdin_path` is opened for reading
    inherit,    // the parent's standard input
    null,       // /dev/null
    descriptor, // `stdin_fd`, a descriptor the caller keeps (and closes) itself
};

struct spawn_options {
    std::vector<std::string> environment; // NAME=VALUE, added to or replacing the parent's
    stdin_source input = stdin_source::pipe;
    std::string stdin_text; // for pipe: written by a thread of its own
    // For pipe: close once `stdin_text` is written (at once when it is empty). Set it to
    // false to keep writing with write_stdin.
    bool close_stdin_after_text = true;
    std::string stdin_path;     // for file
    int stdin_fd = -1;          // for descriptor: the read end of a pipe, say
    bool capture_output = true; // false: the child writes to the parent's stdout/stderr
    // With capture_output: standard output goes to a pipe the caller reads at its own pace
    // (take_stdout), not into stdout_text(); standard error is captured as before.
    bool stdout_to_caller = false;
    // With capture_output: standard output goes to this file (created or truncated), not
    // into stdout_text(); standard error is captured as before.
    std::string stdout_path;
    // With capture_output: standard error goes to this file, not into stderr_text(); the
    // same path as stdout_path gives one file for both, in the order they were written.
    std::string stderr_path;
    bool own_process_group = false; // the child leads a new process group
};

class child_process {
  public:
    // Starts argv[0] (looked up in PATH when it has no slash). A program that cannot be
    // started ends at once with status 127 and the reason in stderr_text().
    child_process(const std::vector<std::string> &argv, const spawn_options &options = {});
    // A child still running is killed (its group when it has one) and reaped.
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    pid_t pid() const { return pid_; }

    // Writes to the child's standard input (pipe only), waiting while the pipe is full.
    // False once the pipe is closed or the reader has gone.
    bool write_stdin(std::string_view text);
    void close_stdin();

    // The read end of the child's standard output with stdout_to_caller (else -1), once:
    // the caller reads it and closes it (closing it early is how a reader goes away).
    int take_stdout();

    // Sends a signal to the child, or to its process group when it leads one.
    void send_signal(int signal_number);

    // Whether it is still running (reaps it when it has ended).
    bool running();
    // Waits for the end; at the timeout kills it (SIGKILL, to its group when it has one)
    // and reports timed_out. Afterwards waits a little for its output to be complete.
    exit_status wait(std::chrono::milliseconds timeout);

    // What it wrote so far (all of it once wait() returned).
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Waits until its standard output (or error) contains `needle`.
    bool wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout);
    bool wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout);

  private:
    bool reap(bool block);
    void read_output();
    bool wait_for_text(const std::string &text, std::string_view needle,
                       std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    bool own_group_ = false;
    std::optional<exit_status> status_;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int caller_stdout_fd_ = -1; // stdout_to_caller: not yet taken
    int stderr_fd_ = -1;
    int wake_read_fd_ = -1; // wakes the reader thread to stop
    int wake_write_fd_ = -1;
    std::thread stdin_writer_;
    std::thread output_reader_;
    mutable std::mutex mutex_;
    std::condition_variable output_changed_;
    std::string stdout_;
    std::string stderr_;
    bool output_done_ = false;
};

} // namespace glintraven_virtual
