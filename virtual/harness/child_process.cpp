/*
 * Starts a program with posix_spawnp, feeds and captures its standard streams through pipes, and
 * reports how it ended. The constructor makes the pipes and spawns, then leaves the initial input
 * text to a writer thread and the captured output to a reader thread. The reader shares stdout_,
 * stderr_ and output_done_ with the caller under mutex_ and announces changes through
 * output_changed_. A child's end is collected in reap, and once status_ is set no more signals are
 * sent. write_stdin and close_stdin join the writer thread before they touch stdin_fd_.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace glintraven_virtual {

namespace {
// The longest that wait() stays for the reader thread after the child has ended. A descendant that
// inherited the pipes can hold them open, so the end of output may come much later than the
// child's own.
constexpr auto output_settle_time = std::chrono::milliseconds(2000);

void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Copies the parent's environment without the names that `additions` sets, then appends the
// additions in their order. An addition without '=' replaces nothing and is appended as it stands.
std::vector<std::string> merged_environment(const std::vector<std::string> &additions) {
    std::vector<std::string> merged;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const std::string &addition : additions) {
            size_t equals = addition.find('=');
            // The comparison includes the '=', so a name matches only in full: for "LANG=C",
            // equals is 4 and the five characters "LANG=" are compared, which leaves "LANGUAGE=en"
            // alone.
            if (equals != std::string::npos && text.size() > equals &&
                text.substr(0, equals + 1) == std::string_view(addition).substr(0, equals + 1)) {
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            merged.emplace_back(text);
        }
    }
    merged.insert(merged.end(), additions.begin(), additions.end());
    return merged;
}

// The pointers lead into the strings themselves, so `strings` must outlive the result and stay
// unchanged while it is used. The closing null is how the spawned program's argv and environ are
// terminated.
std::vector<char *> pointers_to(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A close-on-exec pipe whose ends are above the standard descriptors, even when this
// process was started with one of those closed: an end on 0, 1 or 2 would be overwritten
// by the child's own standard descriptors before it is duplicated onto them.
bool make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i] <= STDERR_FILENO) {
            // Takes the lowest free descriptor from 3 up. On failure `lifted` is -1, which the
            // check after the loop turns into a failure of the whole pipe.
            int lifted = fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fds[i]);
            fds[i] = lifted;
        }
    }
    if (fds[0] < 0 || fds[1] < 0) {
        close_fd(fds[0]);
        close_fd(fds[1]);
        return false;
    }
    return true;
}

// A write to a pipe may take only part of the text, so the loop drops what was taken and goes on:
// 10 bytes with 8 written leaves 2 for the next round. A signal that interrupts the write only
// causes a retry.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}
} // namespace

child_process::child_process(const std::vector<std::string> &argv, const spawn_options &options) {
    std::signal(SIGPIPE, SIG_IGN);
    own_group_ = options.own_process_group;

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int wake_pipe[2] = {-1, -1};
    if ((options.input == stdin_source::pipe && !make_pipe(in_pipe)) ||
        (options.capture_output && (!make_pipe(out_pipe) || !make_pipe(err_pipe))) ||
        !make_pipe(wake_pipe)) {
        stderr_ = std::string("cannot make pipes: ") + std::strerror(errno) + "\n";
        status_ = exit_status{false, false, 0, 127};
        return;
    }
    wake_read_fd_ = wake_pipe[0];
    wake_write_fd_ = wake_pipe[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (options.input) {
    case stdin_source::pipe:
        // dup2 in the child gives a descriptor without close-on-exec, so only the copy on 0
        // survives the exec and the original pipe ends vanish from the new program.
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
        break;
    case stdin_source::file:
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdin_path.c_str(),
                                         O_RDONLY, 0);
        break;
    case stdin_source::null:
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        break;
    case stdin_source::descriptor:
        posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, STDIN_FILENO);
        break;
    case stdin_source::inherit:
        break;
    }
    // With a file the output pipe still exists but the child gets no copy of it. Once the parent
    // closes the write end below, the reader thread sees that stream end at once.
    if (options.capture_output && !options.stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else if (options.capture_output) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    }
    if (options.capture_output && !options.stderr_path.empty() &&
        options.stderr_path == options.stdout_path) {
        // Duplicating descriptor 1 makes both streams share one file offset, so neither overwrites
        // the other as two separate opens would. File actions run in the order they were added, so
        // standard output must already be in place here.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (options.capture_output && !options.stderr_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else if (options.capture_output) {
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group_) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid, which is why signals for the
        // group go to -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, and this constructor itself ignores SIGPIPE in
    // the parent, so the defaults have to be requested explicitly.
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGTSTP, SIGTTIN,
                              SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&defaults, signal_number);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = merged_environment(options.environment);
    std::vector<char *> argument_pointers = pointers_to(arguments);
    std::vector<char *> environment_pointers = pointers_to(environment);
    // An empty argv never reaches arguments[0]. It is reported as ENOENT through the same failure
    // path as a program that cannot be found.
    int result = argv.empty() ? ENOENT
                              : posix_spawnp(&pid_, arguments[0].c_str(), &actions, &attributes,
                                             argument_pointers.data(), environment_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The parent must give up the child's ends. If it kept a write end, read_output would never
    // see the end of that stream; if it kept the read end of the input, a write after the child's
    // exit would not fail with EPIPE.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    // Pipes that were not made leave -1 here, which close_fd, poll and write_stdin all take as no
    // descriptor.
    stdin_fd_ = in_pipe[1];
    (options.stdout_to_caller ? caller_stdout_fd_ : stdout_fd_) = out_pipe[0];
    stderr_fd_ = err_pipe[0];
    // posix_spawnp returns the error number instead of setting errno. pid_ goes back to -1 because
    // its value is unspecified after a failure, and the pid_ > 0 checks then keep signals from
    // being sent.
    if (result != 0) {
        pid_ = -1;
        stderr_ = "cannot start " + (argv.empty() ? std::string("nothing") : argv[0]) + ": " +
                  std::strerror(result) + "\n";
        status_ = exit_status{false, false, 0, 127};
        close_fd(stdin_fd_);
        close_fd(stdout_fd_);
        close_fd(caller_stdout_fd_);
        close_fd(stderr_fd_);
        output_done_ = true;
        return;
    }

    if (options.capture_output) {
        output_reader_ = std::thread([this] { read_output(); });
    } else {
        // No reader thread will ever set this, and without it wait() would sit out the full settle
        // time.
        output_done_ = true;
    }
    if (options.input == stdin_source::pipe && !options.stdin_text.empty()) {
        // The text is copied into the thread because `options` may be gone before the write ends.
        // A separate thread lets the constructor return even when the text is larger than the pipe
        // can hold.
        stdin_writer_ = std::thread(
            [this, text = options.stdin_text, close_after = options.close_stdin_after_text] {
                write_all(stdin_fd_, text);
                if (close_after) {
                    close_fd(stdin_fd_);
                }
            });
    } else if (options.input == stdin_source::pipe && options.close_stdin_after_text) {
        close_fd(stdin_fd_); // nothing to write: the child sees the end of its input at once
    }
}

// The order matters: the child is killed first so that a writer blocked on its input can finish,
// and the descriptors read by output_reader_ are closed only after that thread has been joined.
child_process::~child_process() {
    if (pid_ > 0 && !status_) {
        kill(own_group_ ? -pid_ : pid_, SIGKILL);
        reap(true);
    }
    if (stdin_writer_.joinable()) {
        stdin_writer_.join();
    }
    close_fd(stdin_fd_);
    if (wake_write_fd_ >= 0) {
        char byte = 0;
        // The byte makes read_output leave its poll even if some descendant still holds the output
        // pipes; otherwise the join below could block for as long as that process lives.
        [[maybe_unused]] ssize_t ignored = write(wake_write_fd_, &byte, 1);
    }
    if (output_reader_.joinable()) {
        output_reader_.join();
    }
    close_fd(stdout_fd_);
    close_fd(caller_stdout_fd_);
    close_fd(stderr_fd_);
    close_fd(wake_read_fd_);
    close_fd(wake_write_fd_);
}

bool child_process::write_stdin(std::string_view text) {
    // Waiting for the initial text keeps the input in order and makes stdin_fd_ stable. If that
    // thread closed the pipe after its text, the descriptor is now -1 and the result is false.
    if (stdin_writer_.joinable()) {
        stdin_writer_.join();
    }
    return stdin_fd_ >= 0 && write_all(stdin_fd_, text);
}

void child_process::close_stdin() {
    if (stdin_writer_.joinable()) {
        stdin_writer_.join();
    }
    close_fd(stdin_fd_);
}

int child_process::take_stdout() {
    int fd = caller_stdout_fd_;
    caller_stdout_fd_ = -1;
    return fd;
}

void child_process::send_signal(int signal_number) {
    // After the child is reaped its pid may belong to another process, so status_ has to be
    // checked before each kill.
    if (pid_ > 0 && !status_) {
        kill(own_group_ ? -pid_ : pid_, signal_number);
    }
}

// Collects the child's end once and keeps it in status_, since a second wait4 for the same pid
// would fail. With `block` false, a child still running gives 0 from wait4 and so false here.
bool child_process::reap(bool block) {
    if (status_) {
        return true;
    }
    int raw = 0;
    rusage usage = {};
    pid_t result;
    do {
        result = wait4(pid_, &raw, block ? 0 : WNOHANG, &usage);
    } while (result < 0 && errno == EINTR);
    if (result != pid_) {
        return false;
    }
    exit_status status;
    // Seconds and microseconds are joined into one number: 1 s and 250000 us become 1.25.
    status.user_cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    status.system_cpu_seconds = static_cast<double>(usage.ru_stime.tv_sec) +
                                static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    status.max_rss_kib = usage.ru_maxrss;
    if (WIFSIGNALED(raw)) {
        status.signaled = true;
        status.signal = WTERMSIG(raw);
    } else {
        status.code = WEXITSTATUS(raw);
    }
    status_ = status;
    return true;
}

bool child_process::running() {
    return pid_ > 0 && !reap(false);
}

exit_status child_process::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    while (!reap(false)) {
        // The deadline is checked only after a failed reap, so a child that has already ended is
        // not marked as timed out even with a timeout of 0.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(own_group_ ? -pid_ : pid_, SIGKILL);
            reap(true);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (stdin_writer_.joinable()) {
        close_fd(stdin_fd_); // a writer blocked on a full pipe gets EPIPE
        stdin_writer_.join();
    }
    {
        // Its output ends when every process holding the pipes is gone.
        std::unique_lock lock(mutex_);
        // output_done_ is tested under the lock before any waiting, so a reader that finished
        // earlier causes no delay.
        output_changed_.wait_for(lock, output_settle_time, [this] { return output_done_; });
    }
    exit_status status = *status_;
    status.timed_out = timed_out;
    status_ = status;
    return status;
}

std::string child_process::stdout_text() const {
    std::lock_guard lock(mutex_);
    return stdout_;
}

std::string child_process::stderr_text() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

// `text` is stdout_ or stderr_ itself, so it may be read only under mutex_, which the wait holds
// during each test. The whole text is searched again each time, so a needle split over two reads
// is found. The end of output also stops the wait, hence the second search to tell the two apart.
bool child_process::wait_for_text(const std::string &text, std::string_view needle,
                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return output_changed_.wait_for(lock, timeout, [&] {
        return text.find(needle) != std::string::npos || output_done_;
    }) && text.find(needle) != std::string::npos;
}

bool child_process::wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout) {
    return wait_for_text(stdout_, needle, timeout);
}

bool child_process::wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout) {
    return wait_for_text(stderr_, needle, timeout);
}

// Runs on output_reader_ until both streams have ended, poll fails or the wake pipe is written.
// With stdout_to_caller, stdout_fd_ is -1 and only standard error counts as open.
void child_process::read_output() {
    pollfd fds[3] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}};
    int open_streams = stdout_fd_ >= 0 ? 2 : 1; // poll passes over a negative fd
    char buffer[65536];
    while (open_streams > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[2].revents != 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included: data still in the pipe comes first,
            // and then read returns 0 for the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                std::lock_guard lock(mutex_);
                (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<size_t>(got));
                output_changed_.notify_all();
            } else if (got == 0 || errno != EINTR) {
                // A negative descriptor makes poll skip this entry, so an ended stream does not
                // wake the loop again and again.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    // Reached from every way out of the loop, so waiters are released after an error or a wake-up
    // too.
    std::lock_guard lock(mutex_);
    output_done_ = true;
    output_changed_.notify_all();
}

} // namespace glintraven_virtual
