#pragma once

#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pulse_connection.h"
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// The sound server as the device of an endpoint. Each stream is a playback stream of the server,
// fed on the server's requests: libpulse's thread runs the write callback whenever the server
// has played a request's worth and pulls that much from the platform stream (a shared-mode FIFO,
// or a looping ring read at its cursor); new frames go at once (feed) only to a server that
// holds less than half its share. Nothing is paced by the machine's clock. The server's share is
// three quarters of the stream's buffer, and it asks for a third of that at a time (see shareOf).
//
// The platform stream's padding adds what the server holds and has not played: written less
// heard, where heard comes from the server's own timings (see HeardPosition), asked for on the
// server's requests while the line of the frame heard settles or is not running, and every
// quarter second after that; the requests themselves show that the server plays on.
class PulseDriver final : public DeviceDriver {
public:
    // sink: the sink's name, or empty for the server's default sink.
    PulseDriver(std::unique_ptr<PulseConnection> connection, std::string sink);
    ~PulseDriver() override;

    void bind(std::mutex& endpointMutex) override;
    void lockDevice() override;
    void unlockDevice() override;
    bool open(StreamId id, std::shared_ptr<Stream> stream) override;
    void close(StreamId id) override;
    void start(StreamId id) override;
    void stop(StreamId id) override;
    void feed(StreamId id) override;
    void refresh(StreamId id) override;
    StreamTruth truth(StreamId id) override;
    uint64_t glitches(StreamId id) override;
    bool alive() const override;

private:
    struct Playback;

    static void onWritable(pa_stream* stream, size_t bytes, void* playback);
    static void onTiming(pa_stream* stream, int success, void* playback);
    static void onUnderflow(pa_stream* stream, void* playback);
    static void onState(pa_stream* stream, void* playback);
    static void onDryCheck(pa_mainloop_api* api, pa_time_event* event, const struct timeval* at,
                           void* playback);

    Playback* find(StreamId id);
    // Both locks held: what the server asks for now, pulled from the stream and written.
    void feedLocked(Playback& playback);
    // Device lock held: asks the server for its timing unless an answer is on its way.
    void askTiming(Playback& playback);
    // Device lock held: the server's latest timing, into the stream's heard position.
    static void takeTiming(Playback& playback);
    // Device lock held: the frame heard now by the server's latest timing, asked at asked and
    // answered at answered, while the stream plays (not corked, its sink not suspended).
    static std::optional<double> playingHeardNow(Playback& playback,
                                                 std::chrono::steady_clock::time_point asked,
                                                 std::chrono::steady_clock::time_point answered);
    // Device lock held: the server heard from again (at now) after it went quiet while it held
    // frames; and, on a timing's answer while it may still be playing out what it missed, whether
    // it is done (fresh: the timing was asked since its return).
    static void noticeReturn(Playback& playback, std::chrono::steady_clock::time_point now);
    void watchReturn(Playback& playback, std::chrono::steady_clock::time_point now, bool fresh);
    void release(Playback& playback);

    std::unique_ptr<PulseConnection> m_connection;
    const std::string m_sink;
    std::mutex* m_endpointMutex = nullptr;
    std::map<StreamId, std::unique_ptr<Playback>> m_playbacks;  // under the device lock
};

}  // namespace QuarnPlatform
