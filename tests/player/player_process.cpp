/*
 * Starts the player in a child process and collects what a test examines: its exit code, its
 * output, or the text it put on a terminal. Direct starts fork and end in execPlayer, while the
 * shell class runs bash and leaves the player to a typed command. One-shot runs write to temporary
 * files that are read once reap has collected the child. The terminal classes keep the master side
 * of a pseudo-terminal and add to m_output while they wait, so their searches see text only as far
 * as a wait has read it.
 */
#include "player_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs in the forked child only. argv holds pointers into program and copies, so both must stay
// alive and unchanged until execv.
[[noreturn]] void execPlayer(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) {
    std::vector<char*> argv;
    std::string program = QUARN_PLAY_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Dropped before env is applied, so an inherited endpoint has no effect but one given in env
    // still does.
    unsetenv("QUARN_ENDPOINT");
    for (const std::string& setting : env) {
        const size_t equals = setting.find('=');
        setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and the stdio buffers that fork copied from the test process;
    // 127 is what shells report for a command they cannot run.
    _exit(127);
}

// A player ended by SIGINT (2) gives 130, the same number a shell would show.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Waits for pid up to timeout, then kills it; its exit code.
int reap(pid_t pid, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    // With WNOHANG, 0 means still running, so the loop ends with status filled in.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The second wait blocks until the killed child is collected, leaving no zombie. The
            // -1 keeps a time-out apart from 137, a SIGKILL that came from elsewhere.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return exitCodeOf(status);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

PlayerResult runPlayer(const std::vector<std::string>& args, std::chrono::seconds timeout,
                       const PlayerInput& input) {
    char folder[] = "/tmp/quarn-play-run-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return {};
    }
    // Files rather than pipes: the child can write any amount while this process only sits in
    // reap.
    const std::string outPath = std::string(folder) + "/out";
    const std::string errPath = std::string(folder) + "/err";
    int piped[2] = {-1, -1};
    if (!input.pipedFile.empty() && pipe(piped) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = piped[0] >= 0 ? piped[0] : open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // While the child held its own copy of the write end, its standard input would never reach
        // end of file.
        if (piped[1] >= 0) {
            close(piped[1]);
        }
        execPlayer(args, input.env);
    }
    std::thread writer;
    if (piped[0] >= 0) {
        // The parent's copy of the read end must go too, or writes would block on a full pipe
        // instead of failing once the player has ended.
        close(piped[0]);
        // Written in pieces, as a program upstream would, until the player stops reading.
        writer = std::thread([data = slurp(input.pipedFile), end = piped[1]] {
            // Otherwise a write after the player closed its input would end the whole test
            // process; ignored, write returns -1 and the loop stops.
            signal(SIGPIPE, SIG_IGN);
            for (size_t at = 0; at < data.size();) {
                const ssize_t put =
                    write(end, data.data() + at, std::min<size_t>(4096, data.size() - at));
                if (put <= 0) {
                    break;
                }
                at += static_cast<size_t>(put);
            }
            close(end);
        });
    }
    PlayerResult result;
    result.exitCode = reap(pid, timeout);
    // Joined only after reap: with the reader gone, a writer still blocked on a full pipe fails
    // and finishes.
    if (writer.joinable()) {
        writer.join();
    }
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    rmdir(folder);
    return result;
}

TerminalPlayer::TerminalPlayer(const std::vector<std::string>& args, int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    // The child gets the terminal as its standard input, output and error; the parent gets the
    // master side in m_master.
    m_pid = forkpty(&m_master, nullptr, nullptr, &size);
    if (m_pid == 0) {
        execPlayer(args);
    }
}

TerminalPlayer::~TerminalPlayer() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) {
        close(m_master);
    }
}

void TerminalPlayer::readAvailable(int timeoutMs) {
    pollfd master{m_master, POLLIN, 0};
    // One call takes at most one read of 4096 bytes, so callers loop; a time-out leaves m_output
    // as it was.
    if (poll(&master, 1, timeoutMs) <= 0) {
        return;
    }
    char bytes[4096];
    const ssize_t got = read(m_master, bytes, sizeof bytes);
    if (got > 0) {
        m_output.append(bytes, static_cast<size_t>(got));
    }
}

namespace {

// The last position that the status lines in text show, as "mm:ss.d / "; -1 when none.
double lastPosition(const std::string& text) {
    double last = -1;
    for (size_t at = text.find(" / "); at != std::string::npos; at = text.find(" / ", at + 1)) {
        // A position takes seven characters before the separator: "01:02.5 / " has it at 7, and
        // gives 1 * 60 + 2 + 0.5 = 62.5.
        if (at < 7) {
            continue;
        }
        const std::string shown = text.substr(at - 7, 7);
        const auto digit = [&](size_t k) { return shown[k] >= '0' && shown[k] <= '9'; };
        if (digit(0) && digit(1) && shown[2] == ':' && digit(3) && digit(4) && shown[5] == '.' &&
            digit(6)) {
            last = std::stoi(shown.substr(0, 2)) * 60 + std::stoi(shown.substr(3, 2)) +
                   (shown[6] - '0') / 10.0;
        }
    }
    return last;
}

}  // namespace

bool TerminalPlayer::waitForPosition(double seconds, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        readAvailable(20);
        // Only the last 400 bytes count, so that a larger position shown long before a seek back
        // does not satisfy the wait.
        const size_t from = m_output.size() > 400 ? m_output.size() - 400 : 0;
        if (lastPosition(m_output.substr(from)) >= seconds) {
            return true;
        }
        // This collects the child and drops its status; m_pid becomes -1 so that the destructor
        // does not signal a pid the system may have reused.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
    }
    return false;
}

bool TerminalPlayer::waitForText(const std::string& text, size_t from,
                                 std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        readAvailable(20);
        // Searches the accumulated output rather than the latest read, so text split over two
        // reads is still found.
        if (m_output.find(text, from) != std::string::npos) {
            return true;
        }
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
    }
    return false;
}

void TerminalPlayer::send(const std::string& keys) {
    const ssize_t written = write(m_master, keys.data(), keys.size());
    (void)written;
}

int TerminalPlayer::wait(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (true) {
        // Reading goes on during the wait because a player blocked on a full terminal would never
        // end.
        readAvailable(10);
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return exitCodeOf(status);
        }
        // On a time-out the player keeps running and m_pid stays set; the destructor kills it.
        if (Clock::now() > deadline) {
            return -1;
        }
    }
}

TerminalShell::TerminalShell() {
    m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_pid == 0) {
        unsetenv("QUARN_ENDPOINT");
        setenv("PS1", kPrompt, 1);
        // Without startup files nothing replaces the PS1 set above, which tests can then wait for.
        execlp("bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
        _exit(127);
    }
}

TerminalShell::~TerminalShell() {
    if (m_pid > 0) {
        // The shell's jobs end with its terminal.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) {
        close(m_master);
    }
}

std::string TerminalShell::playerCommand(const std::vector<std::string>& args) {
    std::string command = QUARN_PLAY_PATH;
    for (const std::string& arg : args) {
        // Single quotes make the shell take spaces and $ literally; an argument must not contain a
        // single quote itself.
        command += " '" + arg + "'";
    }
    return command;
}

void TerminalShell::send(const std::string& keys) {
    const ssize_t written = write(m_master, keys.data(), keys.size());
    (void)written;
}

bool TerminalShell::waitFor(const std::string& text, int count, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Counts from the shell's start, not from this call: waiting for a second prompt takes a count
    // of 2.
    while (this->count(text) < count) {
        if (Clock::now() > deadline) {
            return false;
        }
        pollfd master{m_master, POLLIN, 0};
        if (poll(&master, 1, 20) > 0) {
            char bytes[4096];
            const ssize_t got = read(m_master, bytes, sizeof bytes);
            // Readable but without data means that the terminal has closed, so there is no point
            // in waiting out the time.
            if (got <= 0) {
                return false;
            }
            m_output.append(bytes, static_cast<size_t>(got));
        }
    }
    return true;
}

int TerminalShell::count(const std::string& text) const {
    int found = 0;
    for (size_t at = m_output.find(text); at != std::string::npos;
         at = m_output.find(text, at + 1)) {
        ++found;
    }
    return found;
}

int interruptPlayer(const std::vector<std::string>& args, const std::string& wavPath, int signal) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard error is left alone, so the player's messages appear among the test's own.
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        execPlayer(args);
    }
    // Playing: the file holds more than its header.
    const auto deadline = Clock::now() + 10s;
    struct stat info {};
    // stat fails until the player creates the file, which counts as not yet playing. After 10 s
    // the signal is sent regardless.
    while (Clock::now() < deadline &&
           (stat(wavPath.c_str(), &info) != 0 || info.st_size < 44 + 4096)) {
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, signal);
    return reap(pid, 10s);
}
