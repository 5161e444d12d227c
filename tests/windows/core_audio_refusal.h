#pragma once

namespace quarn::test {

// Makes Core Audio unavailable to quarn.dll alone while an object lives: the DLL's import of
// CoCreateInstance is pointed at a function that refuses the device enumerator and passes every
// other class on. Wine's DirectSound, which plays on Wine's own Core Audio through imports of its
// own, keeps working, so the render falls back to it. Nothing of this is in the DLL.
class CoreAudioRefusal {
public:
    CoreAudioRefusal();
    ~CoreAudioRefusal();

    CoreAudioRefusal(const CoreAudioRefusal&) = delete;
    CoreAudioRefusal& operator=(const CoreAudioRefusal&) = delete;

    // False when quarn.dll or its import could not be found.
    bool active() const { return m_slot != nullptr; }
    // How often quarn.dll asked for the enumerator and was refused.
    static int refusals();

private:
    void** m_slot = nullptr;
};

}  // namespace quarn::test
