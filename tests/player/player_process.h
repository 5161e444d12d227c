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

// What the player's process gets besides its arguments.
struct PlayerInput {
    std::string pipedFile;         // given through a pipe on standard input; else /dev/null
    std::vector<std::string> env;  // "NAME=value" set for it

    static PlayerInput piped(std::string file) { return {std::move(file), {}}; }
    static PlayerInput environment(std::vector<std::string> settings) {
        return {{}, std::move(settings)};
    }
};

// Runs quarn-play with args to the end (killed after timeout).
PlayerResult runPlayer(const std::vector<std::string>& args,
                       std::chrono::seconds timeout = std::chrono::seconds(20),
                       const PlayerInput& input = {});

// quarn-play on a pseudo-terminal of columns: keys go in, the status line comes out.
class TerminalPlayer {
public:
    explicit TerminalPlayer(const std::vector<std::string>& args, int columns = 200);
    ~TerminalPlayer();
    TerminalPlayer(const TerminalPlayer&) = delete;
    TerminalPlayer& operator=(const TerminalPlayer&) = delete;

    // Waits until the status line shows a position of at least seconds into the file; false on
    // a time-out or when the player ended.
    bool waitForPosition(double seconds, std::chrono::seconds timeout = std::chrono::seconds(10));
    // Waits until the output from from on holds text; false on a time-out or when the player
    // ended.
    bool waitForText(const std::string& text, size_t from,
                     std::chrono::seconds timeout = std::chrono::seconds(10));
    void send(const std::string& keys);
    // Waits for the end; the exit code.
    int wait(std::chrono::seconds timeout = std::chrono::seconds(10));
    const std::string& output() const { return m_output; }
    pid_t pid() const { return m_pid; }

private:
    void readAvailable(int timeoutMs);

    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_output;
};

// An interactive shell with job control on a pseudo-terminal, for what a user does to a player
// there (Ctrl-Z, fg). Its prompt is kPrompt.
class TerminalShell {
public:
    static constexpr const char* kPrompt = "quarn-test$ ";
    TerminalShell();
    ~TerminalShell();
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    // The command line that runs quarn-play with args.
    static std::string playerCommand(const std::vector<std::string>& args);
    void send(const std::string& keys);
    // Waits until what the terminal showed holds text count times; false on a time-out.
    bool waitFor(const std::string& text, int count, std::chrono::seconds timeout);
    // How many times what the terminal showed so far holds text.
    int count(const std::string& text) const;
    const std::string& output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_output;
};

// Sends signal to a player started with args once its WAV output has begun to grow; the exit
// code.
int interruptPlayer(const std::vector<std::string>& args, const std::string& wavPath, int signal);
