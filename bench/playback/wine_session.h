#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "clock_sampler.h"
#include "measured_run.h"
#include "run_spec.h"
#include "wine_child.h"

namespace quarn::test {
class PrivateServer;
class MonitorRecorder;
}  // namespace quarn::test

// The Windows build's host patterns under Wine, on a sound server of their own: a private
// PulseAudio daemon with a null sink (one that keeps every stream's first frames unless the setup
// asks for one that rewinds), its monitor recorded throughout. The recording, with the server's
// timing of the frame its sink plays, is the truth of the render's clock.
class WineSession {
public:
    explicit WineSession(WineSetup setup);
    ~WineSession();

    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    // Starts the daemon and the recorder; false with the reason in error.
    bool start(std::string& error);
    bool sinkRewinds() const { return m_setup.sinkRewinds; }

    // Runs one host pattern under Wine (RunSpec::toArgs). Of a render run, the silences heard
    // among its frames are its glitches; with spec.sampleClock, the child's clock readings are set
    // beside the monitor and reported as the Linux runs report theirs (clock_mean_ms and the
    // rest), from 100 ms after the start on (the host that stops: until it stops).
    ChildOutput run(const RunSpec& spec);

    // A run of silence in the recording, within a stream's frames: none of the stream's.
    struct Silence {
        size_t from;  // the recorded frame it begins at
        size_t frames;
    };

private:
    // origin: the recorded frame where the stream's first frame lies.
    void reportClock(const RunSpec& spec, const WineChildOutput& child, double origin,
                     const std::vector<Silence>& silences, ChildOutput& output) const;

    const WineSetup m_setup;
    std::unique_ptr<quarn::test::PrivateServer> m_server;
    std::unique_ptr<quarn::test::MonitorRecorder> m_recorder;
};

// Makes the run under Wine in session, saying so on standard error, as make does on Linux.
Run makeOnWine(WineSession& session, const RunSpec& spec);
