#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "keel/results.h"
#include "keel/services.h"

namespace Keel {

namespace {

// What the loop object and its worker thread share. The worker keeps it alive on its own, so the
// loop object may be destroyed on the worker thread itself (a task that drops the last reference
// on its loop) while the worker still has a step to take.
struct LoopState {
    std::mutex guard;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<ITask*> queue;  // each with the reference that post took
    bool taskRunning = false;
    bool stopping = false;
    std::thread::id worker;

    bool isIdle() const { return queue.empty() && !taskRunning; }
};

void runTasks(const std::shared_ptr<LoopState>& state) {
    std::unique_lock<std::mutex> lock(state->guard);
    for (;;) {
        state->work.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->stopping) {
            break;
        }
        ITask* task = state->queue.front();
        state->queue.pop_front();
        state->taskRunning = true;
        lock.unlock();
        task->prepare();
        task->run();
        task->finish();
        task->release();
        lock.lock();
        state->taskRunning = false;
        state->idle.notify_all();
    }
}

class CTaskLoop final : public ITaskLoop, public CObject {
public:
    CTaskLoop() : m_state(std::make_shared<LoopState>()) {}

    ~CTaskLoop() override {
        shutdown();
        std::lock_guard<std::mutex> joining(m_joining);
        if (m_thread.joinable()) {
            // Only when the last reference was dropped on the worker thread, which cannot join
            // itself; the worker ends on its own after the task that it runs.
            m_thread.detach();
        }
    }

    CTaskLoop(const CTaskLoop&) = delete;
    CTaskLoop& operator=(const CTaskLoop&) = delete;

    // Starts the worker; false when no thread could be had.
    bool startWorker() {
        try {
            std::lock_guard<std::mutex> lock(m_state->guard);
            m_thread = std::thread(runTasks, m_state);
            m_state->worker = m_thread.get_id();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    int32_t post(ITask* task) override {
        if (task == nullptr) {
            return kBadArgument;
        }
        {
            std::lock_guard<std::mutex> lock(m_state->guard);
            if (m_state->stopping) {
                return kStopped;
            }
            task->addRef();
            m_state->queue.push_back(task);
        }
        m_state->work.notify_one();
        return kOk;
    }

    // From the worker thread (a task shutting its own loop down) this cannot wait for the running
    // task, which is the caller: it stops the loop, and the worker ends once that task returns.
    int32_t shutdown() override {
        std::deque<ITask*> dropped;
        bool onWorker = false;
        {
            std::lock_guard<std::mutex> lock(m_state->guard);
            m_state->stopping = true;
            dropped.swap(m_state->queue);
            onWorker = std::this_thread::get_id() == m_state->worker;
        }
        m_state->work.notify_all();
        m_state->idle.notify_all();
        // Released without the lock: a task's last release may run any code, this loop's too.
        for (ITask* task : dropped) {
            task->release();
        }
        if (onWorker) {
            return kOnLoopThread;
        }
        std::lock_guard<std::mutex> joining(m_joining);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return kOk;
    }

    // From the worker thread the caller is the running task, which cannot wait for itself, and the
    // queued tasks cannot start before it returns: it returns at once.
    int32_t waitIdle() override {
        std::unique_lock<std::mutex> lock(m_state->guard);
        if (std::this_thread::get_id() == m_state->worker) {
            return kOnLoopThread;
        }
        m_state->idle.wait(lock, [&] { return m_state->isIdle(); });
        return kOk;
    }

private:
    std::shared_ptr<LoopState> m_state;
    std::mutex m_joining;
    std::thread m_thread;
};

}  // namespace

// Every kind runs one worker thread; the kind selects nothing else.
int32_t createTaskLoop(ITaskLoop** loop, int32_t /*kind*/) {
    if (loop == nullptr) {
        return kBadArgument;
    }
    CTaskLoop* created = nullptr;
    try {
        created = new CTaskLoop();
    } catch (const std::bad_alloc&) {
        return kNoResources;
    }
    if (!created->startWorker()) {
        created->release();
        return kNoResources;
    }
    *loop = created;
    return kOk;
}

}  // namespace Keel
