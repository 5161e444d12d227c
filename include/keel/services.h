#pragma once

#include <cstdint>

#include "keel/object.h"

// Keel's services: locks, conditions, the task loop, the timer and the logger. Every factory takes
// the address of an interface pointer and returns 0 with an object that carries one reference for
// the caller; on failure (a null place included) it returns non-zero and leaves the place as it
// was.
namespace Keel {

// A re-entrant mutex: the thread that holds it may lock it again and then unlocks it as often.
class KEEL_API IMutex : public IObject {
public:
    virtual int32_t lock() = 0;
    virtual int32_t unlock() = 0;
    // True when the calling thread holds the mutex; for assertions in code that expects the lock.
    virtual bool isHeldByCaller() = 0;

protected:
    ~IMutex() = default;
};

class KEEL_API ICondition : public IObject {
public:
    // Called with the mutex locked once: releases it and starts waiting as one step, and returns
    // with it locked again. True when woken by signal, false when the time ran out.
    virtual bool wait(IMutex* mutex, uint32_t timeoutMs) = 0;
    // Wakes the waiting thread, with or without the mutex held. A signal with no waiter may be
    // lost.
    virtual int32_t signal() = 0;

protected:
    ~ICondition() = default;
};

class KEEL_API ITask : public IObject {
public:
    virtual int32_t prepare() = 0;
    virtual int32_t run() = 0;
    // Called by the loop thread after run has returned.
    virtual void finish() = 0;

protected:
    ~ITask() = default;
};

class KEEL_API ITaskLoop : public IObject {
public:
    // Queues the task; the loop thread calls its prepare, run and then finish. Tasks run one at a
    // time, in the order posted. The loop holds a reference on a task until it has finished.
    virtual int32_t post(ITask* task) = 0;
    // Ends the loop: once it returns, no task of it runs. Tasks still queued are dropped unrun.
    virtual int32_t shutdown() = 0;
    // Returns once no posted task is queued or running.
    virtual int32_t waitIdle() = 0;

protected:
    ~ITaskLoop() = default;
};

class KEEL_API ITimer : public IObject {
public:
    // Frozen from stop to the next start; after start it grows with real time from that value.
    virtual uint32_t elapsedMs() = 0;
    virtual int32_t start() = 0;
    virtual int32_t stop() = 0;

protected:
    ~ITimer() = default;
};

class KEEL_API ILogger : public IObject {
public:
    // Records one message. tag may be null; text and file are never null.
    virtual int32_t log(int32_t level, const char* tag, const char* text, const char* file,
                        int32_t line) = 0;
    // The threshold: a message of level L is meant to be logged when getLevel() >= L.
    virtual int32_t getLevel() = 0;
    virtual int32_t setLevel(int32_t level) = 0;

protected:
    ~ILogger() = default;
};

// Names the settings of the process; called once when a library that uses Keel is loaded.
KEEL_API void setSettingsName(const char* name);

KEEL_API int32_t createMutex(IMutex** mutex);
KEEL_API int32_t createCondition(ICondition** condition);
// kind selects the loop's flavour; every kind runs one worker thread.
KEEL_API int32_t createTaskLoop(ITaskLoop** loop, int32_t kind);
KEEL_API int32_t createTimer(ITimer** timer);
// Hands out the process's logger (see keel/log_control.h to replace it).
KEEL_API int32_t createLogger(ILogger** logger);

}  // namespace Keel
