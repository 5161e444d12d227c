/*
 * Routes the three listener callbacks through one helper, which runs the test's hook, then raises
 * that callback's counter and wakes waiters. Hooks may be replaced from another thread while
 * callbacks arrive.
 */
#include "support/test_listener.h"

namespace quarn::test {

std::atomic<int32_t> CTestListener::s_alive{0};

CTestListener* CTestListener::create() {
    return new CTestListener();
}

void CTestListener::call(std::atomic<int32_t>& counter, const Hook& hook,
                         Rondo::IAudioRender* render) {
    Hook copy;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        // Copied so that the hook runs without m_guard: it may block, or install another hook,
        // without deadlock.
        copy = hook;
    }
    m_lastRender.store(render);
    if (copy) {
        copy(render);
    }
    // Raised after the hook, so whoever sees the new count knows that the hook has returned. It
    // must precede notify, or a waiter could test the old count and sleep on.
    ++counter;
    m_called.notify();
}

int32_t CTestListener::onOpen(Rondo::IAudioRender* render) {
    call(m_opens, m_onOpen, render);
    return 0;
}

int32_t CTestListener::onDataNeeded(Rondo::IAudioRender* render) {
    call(m_dataNeeded, m_onDataNeeded, render);
    return 0;
}

int32_t CTestListener::onClose(Rondo::IAudioRender* render) {
    call(m_closes, m_onClose, render);
    return 0;
}

void CTestListener::onOpenDo(Hook hook) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_onOpen = std::move(hook);
}

void CTestListener::onDataNeededDo(Hook hook) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_onDataNeeded = std::move(hook);
}

void CTestListener::onCloseDo(Hook hook) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_onClose = std::move(hook);
}

bool CTestListener::waitForDataNeeded(int32_t count) {
    // Compares with the total since creation, so earlier calls count too.
    return m_called.waitUntil([&] { return m_dataNeeded.load() >= count; });
}

}  // namespace quarn::test
