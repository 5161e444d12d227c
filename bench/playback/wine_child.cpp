/*
 * Runs a program under Wine with its output going to an unlinked temporary file, and follows that
 * file until the program ends. Each whole line is either a clock reading, kept for the caller, or
 * goes to the shared output parser, with lines that it refuses echoed to standard error. The lines
 * that mark the measured window also make this process read counters from /proc, for the child and
 * for the prefix's wineserver. The second mark turns the two snapshots into results. The lines
 * must therefore be handled in order and soon after they are written.
 */
#include "wine_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "proc_counters.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The variables that would lead the program to the user's display, Wine settings or home.
bool isReplaced(const char* variable) {
    // The equals sign makes the prefix test match whole names: "HOME=/x" is dropped, "HOMEPAGE=x"
    // stays. The two display variables get no new value, which keeps the program headless.
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "WINEPREFIX=", "WINEDEBUG=", "HOME=",
                             "XDG_RUNTIME_DIR="}) {
        if (std::strncmp(variable, name, std::strlen(name)) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> wineEnvironment(const WineSetup& wine) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!isReplaced(*variable)) {
            variables.emplace_back(*variable);
        }
    }
    variables.push_back("WINEPREFIX=" + wine.prefix);
    variables.push_back("WINEDEBUG=-all");
    variables.push_back("HOME=" + wine.prefix + "/home");
    variables.push_back("XDG_RUNTIME_DIR=" + wine.prefix + "/runtime");
    return variables;
}

// The pointers lead into the strings of words, so words must outlive the result and stay unchanged
// while it is used. The closing null ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (std::string& word : words) {
        result.push_back(word.data());
    }
    result.push_back(nullptr);
    return result;
}

// The prefix's wineserver: it works in a folder named after the prefix's device and inode.
pid_t findWineServer(const std::string& prefix) {
    struct stat info {};
    if (stat(prefix.c_str(), &info) != 0) {
        return -1;
    }
    // Both numbers are in hexadecimal without padding: device 2049 and inode 4660 give
    // "/server-801-1234".
    char folder[64];
    std::snprintf(folder, sizeof folder, "/server-%llx-%llx",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    DIR* processes = opendir("/proc");
    pid_t found = -1;
    while (processes != nullptr && found < 0) {
        const dirent* entry = readdir(processes);
        if (entry == nullptr) {
            break;
        }
        // Entries of /proc that are not processes, such as "meminfo", give 0 here and are passed
        // over by the test of pid below.
        const pid_t pid = std::atoi(entry->d_name);
        std::string name;
        std::ifstream(std::string("/proc/") + entry->d_name + "/comm") >> name;
        char cwd[4096] = {};
        const std::string link = std::string("/proc/") + entry->d_name + "/cwd";
        // readlink writes no terminating zero; the byte held back keeps the one that cwd was
        // initialised with.
        const ssize_t length = pid > 0 && name.rfind("wineserver", 0) == 0
                                   ? readlink(link.c_str(), cwd, sizeof cwd - 1)
                                   : -1;
        if (length > 0 && std::string(cwd).ends_with(folder)) {
            found = pid;
        }
    }
    if (processes != nullptr) {
        closedir(processes);
    }
    return found;
}

struct Snapshot {
    std::chrono::steady_clock::time_point at;
    std::map<pid_t, ThreadCounters> process;
    ThreadCounters thread;
    std::map<pid_t, ThreadCounters> server;
};

// Reads the counters at the child's window marks and turns them into results.
class WindowCounters {
public:
    WindowCounters(pid_t child, pid_t server) : m_child(child), m_server(server) {}

    // Expects the line to be in output already, since the snapshot looks up measured_tid there.
    // The thread is counted only if the child named it before window_begin.
    void take(const std::string& line, ChildOutput& output) {
        if (line.rfind("result window_begin", 0) == 0) {
            m_begin = snapshot(output);
        } else if (line.rfind("result window_end", 0) == 0) {
            finish(snapshot(output), output);
        }
    }

private:
    Snapshot snapshot(const ChildOutput& output) const {
        const auto tid = output.results.find("measured_tid");
        Snapshot taken;
        taken.at = std::chrono::steady_clock::now();
        taken.process = readOtherProcessThreads(m_child);
        if (tid != output.results.end()) {
            taken.thread = readOtherThreadCounters(m_child, static_cast<pid_t>(tid->second));
        }
        if (m_server > 0) {
            taken.server = readOtherProcessThreads(m_server);
        }
        return taken;
    }

    void finish(const Snapshot& end, ChildOutput& output) const {
        // Counters that are not known add no keys, so a reader can tell "not measured" from zero.
        const auto put = [&output](const std::string& prefix, const ThreadCounters& counted) {
            if (!counted.known) {
                return;
            }
            output.results[prefix + "_cpu_ms"] = static_cast<double>(counted.cpuNs) / 1e6;
            output.results[prefix + "_vcs"] = static_cast<double>(counted.voluntary);
            output.results[prefix + "_ivcs"] = static_cast<double>(counted.involuntary);
        };
        // Only a warning: the results that can still be formed are added below.
        if (m_begin.process.empty() || end.process.empty()) {
            std::fprintf(stderr, "  the Wine process %d had ended at its window's %s\n",
                         static_cast<int>(m_child), m_begin.process.empty() ? "beginning" : "end");
        }
        put("proc", sinceThen(m_begin.process, end.process));
        if (m_begin.thread.known && end.thread.known) {
            put("thread", {true, end.thread.cpuNs - m_begin.thread.cpuNs,
                           end.thread.voluntary - m_begin.thread.voluntary,
                           end.thread.involuntary - m_begin.thread.involuntary});
        }
        put("server", sinceThen(m_begin.server, end.server));
        // The time between the two snapshots by this process's clock, and so the span that the
        // differences above cover.
        output.results["outside_window_s"] =
            std::chrono::duration<double>(end.at - m_begin.at).count();
    }

    const pid_t m_child;
    const pid_t m_server;
    Snapshot m_begin;
};

// Takes each whole line of the file as it grows; false once nothing more comes.
class LineTail {
public:
    explicit LineTail(int fd) : m_fd(fd) {}

    template <typename Take>
    bool takeNew(Take take) {
        char buffer[65536];
        // At the end of a regular file read gives 0, not an error, and a later call goes on from
        // the same offset once the file has grown.
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        // A read can stop in the middle of a line. After "result a 1\nresu" the first line is
        // handed out and "resu" waits for its rest.
        m_pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            take(m_pending.substr(0, end + 1));
            m_pending.erase(0, end + 1);
        }
        return true;
    }

private:
    const int m_fd;
    std::string m_pending;
};

}  // namespace

double steadyLessRawSeconds() {
    timespec steady{};
    timespec raw{};
    clock_gettime(CLOCK_MONOTONIC, &steady);
    clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
    // The nanoseconds' difference may be negative and still adds up: 5.2 s less 3.9 s is 2 +
    // (-0.7) = 1.3 s.
    return static_cast<double>(steady.tv_sec - raw.tv_sec) +
           static_cast<double>(steady.tv_nsec - raw.tv_nsec) / 1e9;
}

WineChildOutput runWineChild(const WineSetup& wine, const std::vector<std::string>& args) {
    WineChildOutput result;
    // The program's output goes through a file: the processes that Wine starts on demand outlive
    // it and inherit its output, so that a pipe would stay open after it ended.
    char path[] = "/tmp/quarn-bench-wine-XXXXXX";
    const int writing = mkstemp(path);
    if (writing < 0) {
        return result;
    }
    // A second open, not a dup, gives reading an offset of its own; a shared one would move with
    // the child's writes. Once unlinked, the file lasts until its last descriptor is closed.
    const int reading = open(path, O_RDONLY);
    unlink(path);
    std::vector<std::string> words = {wine.loader, wine.program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> variables = wineEnvironment(wine);
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writing, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writing, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, reading);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the loader has to be given as a path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(writing);
    if (spawned != 0 || reading < 0) {
        if (reading >= 0) {
            close(reading);
        }
        return result;
    }
    // The wineserver is looked up once, here, so it must already be running for the server's
    // counters to be read.
    WindowCounters counters(pid, findWineServer(wine.prefix));
    LineTail tail(reading);
    const auto take = [&](const std::string& line) {
        if (line.rfind("reading ", 0) == 0) {
            double seconds = 0.0;
            long long clock = 0;
            // "reading 1.5 66150" becomes {1.5, 66150}; a line without both numbers is dropped.
            if (std::sscanf(line.c_str(), "reading %lf %lld", &seconds, &clock) == 2) {
                result.readings.push_back({seconds, clock});
            }
            return;
        }
        if (!takeOutputLine(line.c_str(), result.output)) {
            std::fputs(line.c_str(), stderr);
        }
        // Comes after takeOutputLine, which puts the child's values where the snapshot looks for
        // them.
        counters.take(line, result.output);
    };
    int status = 0;
    for (;;) {
        while (tail.takeNew(take)) {
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            break;
        }
        // The pause bounds how late a window mark is noticed, and with it how far the counters are
        // read from the moment the child printed it.
        std::this_thread::sleep_for(2ms);
    }
    // The child may have written more between the last empty read and its end; without this pass
    // those lines would be lost.
    while (tail.takeNew(take)) {
    }
    close(reading);
    // A child ended by a signal has no exit status, so it does not count as ok.
    result.output.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}
