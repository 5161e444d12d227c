/*
 * Takes a fresh reading of the thread counters, subtracts the caller's earlier snapshot thread by
 * thread, and adds the differences up by role before reporting them. A thread found only in the
 * snapshot adds nothing.
 */
#include "thread_roles.h"

#include <fstream>
#include <string>
#include <utility>

#include "usage_window.h"

namespace {

// If the thread has already ended, the open fails and the name stays empty, which counts as
// "other".
std::string threadName(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

void reportThreads(const std::map<pid_t, ThreadCounters>& before, pid_t host, pid_t task) {
    std::map<std::string, std::pair<double, double>> roles;  // ms, switches
    for (const auto& [tid, now] : readAllThreadCounters()) {
        // A thread made since (the task's, the host's) counts from its start.
        const auto found = before.find(tid);
        const ThreadCounters was = found != before.end() ? found->second : ThreadCounters{};
        if (!now.known) {
            continue;
        }
        // The ids are tested before the name, so the host and task threads keep their roles
        // whatever they are called.
        const std::string role = tid == host                        ? "host"
                                 : tid == task                      ? "task"
                                 : threadName(tid) == "quarn-pulse" ? "pulse"
                                                                    : "other";
        roles[role].first += static_cast<double>(now.cpuNs - was.cpuNs) / 1e6;
        roles[role].second += static_cast<double>(now.switches() - was.switches());
    }
    for (const auto& [role, figures] : roles) {
        report((role + "_cpu_ms").c_str(), figures.first);
        report((role + "_cs").c_str(), figures.second);
    }
}
