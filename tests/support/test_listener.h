#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "rondo/render.h"
#include "support/counted_object.h"
#include "support/sync.h"

namespace quarn::test {

// The host's listener: counts its calls and runs a hook of the test's in each, on the calling
// thread, so that a test can call back into the render or hold the caller at a known point.
class CTestListener final : public IRenderListener, public CCountedObject<CTestListener> {
public:
    using Hook = std::function<void(Rondo::IAudioRender*)>;

    // A listener with one reference for the caller.
    static CTestListener* create();

    int32_t addRef() override { return CCountedObject::addRef(); }
    int32_t release() override { return CCountedObject::release(); }

    int32_t onOpen(Rondo::IAudioRender* render) override;
    int32_t onDataNeeded(Rondo::IAudioRender* render) override;
    int32_t onClose(Rondo::IAudioRender* render) override;

    void onOpenDo(Hook hook);
    void onDataNeededDo(Hook hook);
    void onCloseDo(Hook hook);

    int32_t opens() const { return m_opens.load(); }
    int32_t dataNeeded() const { return m_dataNeeded.load(); }
    int32_t closes() const { return m_closes.load(); }
    Rondo::IAudioRender* lastRender() const { return m_lastRender.load(); }

    // Until onDataNeeded has been called count times in all (false when the watchdog ran out).
    bool waitForDataNeeded(int32_t count);

    // How many listeners are alive, to see one go.
    static int32_t alive() { return s_alive.load(); }

private:
    friend class CCountedObject<CTestListener>;
    CTestListener() { ++s_alive; }
    ~CTestListener() { --s_alive; }

    void call(std::atomic<int32_t>& counter, const Hook& hook, Rondo::IAudioRender* render);

    static std::atomic<int32_t> s_alive;
    std::mutex m_guard;
    Hook m_onOpen;
    Hook m_onDataNeeded;
    Hook m_onClose;
    std::atomic<int32_t> m_opens{0};
    std::atomic<int32_t> m_dataNeeded{0};
    std::atomic<int32_t> m_closes{0};
    std::atomic<Rondo::IAudioRender*> m_lastRender{nullptr};
    CWaiter m_called;
};

}  // namespace quarn::test
