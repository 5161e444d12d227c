/*
 * Runs a PulseAudio daemon as a child process in a temporary folder. The constructor makes the
 * folder and points this process's clients at its socket; start() forks the daemon and polls until
 * an endpoint can be made on its sink. The address stays the same for the object's life, so a
 * daemon started again after kill() or stop() is found at the same place. m_pid is above 0 only
 * while there is a child to signal and reap.
 */
#include "private_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "quarn_platform/server_endpoint.h"

namespace quarn::test {

using namespace std::chrono_literals;

namespace {

// Waits up to timeout for pid to end; true when it did (and was reaped).
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Looks at least once, even with a zero timeout. WNOHANG keeps waitpid from blocking past the
    // deadline.
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace

PrivateServer::PrivateServer(bool rewinds) : m_rewinds(rewinds) {
    char pattern[] = "/tmp/quarn-pulse-XXXXXX";
    // mkdtemp replaces the X's in place. On failure m_folder stays empty, and start() refuses to
    // run.
    if (mkdtemp(pattern) != nullptr) {
        m_folder = pattern;
    }
    m_address = "unix:" + m_folder + "/native";
    // Clients of this process find this server, and none spawns another.
    setenv("PULSE_SERVER", m_address.c_str(), 1);
    const std::string clientConf = m_folder + "/client.conf";
    std::ofstream(clientConf) << "autospawn = no\n";
    setenv("PULSE_CLIENTCONFIG", clientConf.c_str(), 1);
}

PrivateServer::~PrivateServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

bool PrivateServer::start(std::string& error) {
    if (m_folder.empty()) {
        error = "no private folder";
        return false;
    }
    const std::string sink = std::string("module-null-sink sink_name=") + kSink +
                             " rate=48000 channels=2 format=s16le" +
                             (m_rewinds ? "" : " norewinds=1");
    const std::string protocol =
        "module-native-protocol-unix socket=" + m_folder + "/native auth-anonymous=1";
    const std::string log = m_folder + "/daemon.log";
    const pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The daemon ends with the test, even one that dies without stopping it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setenv("HOME", m_folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
        // The first open empties the log, so each start discards the previous daemon's; stderr
        // then appends to the same file.
        if (std::freopen(log.c_str(), "w", stdout) == nullptr ||
            std::freopen(log.c_str(), "a", stderr) == nullptr) {
            // _exit leaves out the exit handlers and buffered output copied from the parent. The
            // parent sees the child end and reports it.
            _exit(126);
        }
        const std::string loadSink = "--load=" + sink;
        const std::string loadProtocol = "--load=" + protocol;
        // With -n only the two modules given here load. Without daemonizing, the daemon keeps the
        // forked pid, which the signals and waitpid rely on.
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
               "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
               "--log-target=stderr", loadSink.c_str(), loadProtocol.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    m_pid = pid;
    m_startedAt = std::chrono::steady_clock::now();
    const auto end = m_startedAt + 10s;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Already reaped, so the pid must be forgotten: the system may give it to another
            // process.
            m_pid = -1;
            error = "the daemon ended (see " + log + ")";
            return false;
        }
        std::string ignored;
        if (QuarnPlatform::makeServerEndpoint(kSink, 200ms, ignored)) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    error = "the daemon did not answer";
    stop();
    return false;
}

void PrivateServer::kill() {
    // The check matters beyond saving work: a pid of -1 would send the signal to every process
    // this one may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        reap(m_pid, 5s);
        m_pid = -1;
    }
}

void PrivateServer::pause() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGSTOP);
    }
}

void PrivateServer::resume() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGCONT);
    }
}

void PrivateServer::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::kill(m_pid, SIGCONT);  // a paused daemon ends too
        // SIGTERM stays pending in a stopped process until SIGCONT lets it run. A daemon still
        // there after a second gets SIGKILL, which works in either state.
        if (!reap(m_pid, 1s)) {
            kill();
        }
        m_pid = -1;
    }
}

}  // namespace quarn::test
