#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// quarn-play run as a separate process, as a user runs it.
struct PlayerResult {
    int exitCode = -1;  // 128 + the signal when one ended it
    std::string out;
    std::string err;
};

// Runs quarn-play with args, standard input from /dev/null, to the end (killed after timeout).
PlayerResult runPlayer(const std::vector<std::string>& args,
                       std::chrono::seconds timeout = std::chrono::seconds(20));

// quarn-play on a pseudo-terminal: keys go in, the status line comes out.
class TerminalPlayer {
public:
    explicit TerminalPlayer(const std::vector<std::string>& args);
    ~TerminalPlayer();
    TerminalPlayer(const TerminalPlayer&) = delete;
    TerminalPlayer& operator=(const TerminalPlayer&) = delete;

    // Waits until the status line shows a position of at least seconds into the file; false on
    // a time-out or when the player ended.
    bool waitForPosition(double seconds, std::chrono::seconds timeout = std::chrono::seconds(10));
    void send(const std::string& keys);
    // Waits for the end; the exit code.
    int wait(std::chrono::seconds timeout = std::chrono::seconds(10));
    const std::string& output() const { return m_output; }

private:
    void readAvailable(int timeoutMs);

    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_output;
};

// Sends signal to a player started with args once its WAV output has begun to grow; the exit
// code.
int interruptPlayer(const std::vector<std::string>& args, const std::string& wavPath, int signal);
