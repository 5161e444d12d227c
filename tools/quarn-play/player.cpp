#include "player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "file_source.h"
#include "frame_pool.h"
#include "sample_format.h"
#include "stop_signals.h"
#include "tone_source.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int32_t kFrameMs = 20;      // one pool frame
constexpr size_t kPoolFrames = 32;    // decoded ahead: 640 ms, half of it before playing
constexpr size_t kRestartFrames = 4;  // decoded before playing again after a pause
constexpr size_t kSeekFrames = 2;     // decoded before a seek while playing hands over
// The control loop's pace when no key comes: the status line on a terminal shows tenths of a
// second; without it, or paused, the loop wakes for the end, a lost device and the next file
// only.
constexpr auto kKeyWait = 100ms;
constexpr auto kQuietKeyWait = 500ms;
constexpr auto kEndPoll = 10ms;       // once the end is due, until the device has played it
constexpr auto kDecodeWait = 1s;      // for the producer before playing
constexpr auto kHeardWait = 1s;       // for the device to reach a restart's first sample
constexpr auto kEndGrace = 2s;        // beyond the expected end before giving up
constexpr int64_t kEndMarginMs = 50;  // of silence heard after the last sample
constexpr int64_t kSeekMs = 5000;
constexpr std::chrono::seconds kLostLimit{10};  // for a lost device to come back

bool waitFor(auto done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline || stopSignal() != 0) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

// One open of the render: its producer, pool and what the user did to it.
struct Player::Run {
    OutputPlan plan;
    std::unique_ptr<FramePool> pool;
    std::unique_ptr<Producer> producer;
    std::vector<std::string> names;  // by item index
    std::vector<bool> seekable;      // by item index: false for a pipe, read front to back
    int32_t framesPerFrame = 0;
    bool closed = false;  // no file joins it any more
    bool paused = false;
    int64_t pausedAt = 0;
    int current = -1;  // the item heard now
    uint64_t underruns = 0;
    uint64_t underrunBase = 0;
    Clock::time_point endDeadline{};
    bool endKnown = false;
    bool anchored = false;  // the clock names the device's sample
    bool noDevice = false;
    Clock::time_point lostAt{};  // since when the device has been lost; zero: it is not
    std::chrono::milliseconds wait = kKeyWait;  // for a key, before the next turn
};

Player::Player(Rondo::IAudioRender* render, const Capabilities& device, const Options& options,
               DeviceWatch& watch, Terminal& terminal, StatusLine& status)
    : m_render(render),
      m_device(device),
      m_options(options),
      m_watch(watch),
      m_terminal(terminal),
      m_status(status),
      m_feeder(Feeder::create()),
      m_volume(options.volume),
      m_muted(options.mute) {
    m_clock = dynamic_cast<Rondo::ISyncClock*>(render);
    render->getConfig(&m_config);
    render->setListener(m_feeder);
}

Player::~Player() {
    if (m_config != nullptr) {
        m_config->release();
    }
    m_feeder->release();
}

size_t Player::itemCount() const {
    return m_options.files.empty() ? 1 : m_options.files.size();
}

void Player::error(const std::string& line) {
    m_status.message(stderr, "quarn-play: " + line);
    m_failed = true;
}

Player::Item Player::openNext() {
    Item item;
    const size_t index = m_next++;
    std::string failure;
    if (m_options.files.empty()) {
        const int32_t layout = channelsOf(static_cast<uint32_t>(m_device.defaultLayout)) > 0
                                   ? m_device.defaultLayout
                                   : 3;
        item.source = makeToneSource(m_options.toneHz, m_options.seconds,
                                     m_device.defaultRate > 0 ? m_device.defaultRate : 48000,
                                     static_cast<uint32_t>(layout));
    } else {
        const std::string& path = m_options.files[index];
        item.source = openFileSource(path, failure);
        if (!item.source) {
            error((path == "-" ? "standard input" : path) + ": cannot open: " + failure);
            return {};
        }
    }
    if (!choosePlan(item.source->info(), m_device, item.plan, failure)) {
        const SourceInfo& info = item.source->info();
        error(info.name + ": cannot play " + std::to_string(info.sampleRate) + " Hz " +
              std::to_string(info.channels) + " channels: " + failure);
        return {};
    }
    item.index = static_cast<int>(index);
    return item;
}

bool Player::playAll() {
    if (m_clock == nullptr || m_config == nullptr) {
        error("the render shows no clock or no configuration");
        return false;
    }
    while (!m_quit && stopSignal() == 0) {
        Item item = std::move(m_pending);
        m_pending = {};
        if (!item.source) {
            if (m_next >= itemCount()) {
                break;
            }
            item = openNext();
            if (!item.source) {
                continue;
            }
        }
        playRun(std::move(item));
    }
    m_status.finish();
    return !m_failed;
}

void Player::playRun(Item first) {
    Run run;
    run.plan = first.plan;
    const int channels = static_cast<int>(run.plan.order.size());
    const int32_t framesPerFrame = std::max(1, run.plan.sampleRate * kFrameMs / 1000);
    run.pool = std::make_unique<FramePool>(
        kPoolFrames, static_cast<size_t>(framesPerFrame) * static_cast<size_t>(channels) *
                         static_cast<size_t>(bytesPerSample(run.plan.sampleFormat)));
    run.producer = std::make_unique<Producer>(*run.pool, run.plan, framesPerFrame);
    run.framesPerFrame = framesPerFrame;
    run.names.resize(itemCount());
    run.seekable.resize(itemCount());

    run.names[static_cast<size_t>(first.index)] = first.source->info().name;
    run.seekable[static_cast<size_t>(first.index)] = first.source->info().seekable;
    std::string failure;
    if (!run.producer->addTrack(std::move(first.source), first.index, failure)) {
        error(run.names[static_cast<size_t>(first.index)] + ": cannot resample: " + failure);
        return;
    }
    const Zentra::ConfigValue format{.i32 = run.plan.sampleFormat};
    const Zentra::ConfigValue rate{.i32 = run.plan.sampleRate};
    const Zentra::ConfigValue layout{.i32 = run.plan.layout};
    m_render->setValue(Zentra::kKeySampleFormat, &format, 1);
    m_render->setValue(Zentra::kKeySampleRate, &rate, 1);
    m_render->setValue(Zentra::kKeyLayout, &layout, 1);
    if (!openRender(run)) {
        return;
    }
    m_watch.opened();
    m_render->setVolume(static_cast<float>(m_volume));
    m_render->setMute(m_muted);

    run.producer->start();
    m_feeder->attach(run.producer.get());
    waitFor(
        [&] {
            extendRun(run);
            return run.pool->freeCount() <= kPoolFrames / 2 || run.producer->dataEnd() >= 0;
        },
        kDecodeWait);
    // The clock runs from the task's start but names the device's sample only once the task has
    // written its first piece (a device may take a while to start), which sets the position key
    // from -1 to that piece's position.
    m_render->setTime(-1);
    m_render->setPlaying(true);
    run.underrunBase = m_watch.underruns();

    while (!m_quit) {
        if (stopSignal() != 0) {
            break;
        }
        if (!handleKey(m_terminal.readKey(run.wait), run)) {
            m_quit = true;
            break;
        }
        if (m_terminal.continued()) {
            m_status.redraw();
        }
        extendRun(run);
        for (const std::string& line : run.producer->takeErrors()) {
            error(line);
        }
        if (const std::string lost = m_watch.outputFailure(); !lost.empty()) {
            error(lost);
            m_quit = true;
            break;
        }
        // A lost device: the render keeps the clock and looks for one; a device that does not
        // come back ends the player.
        const bool lost = m_watch.lost();
        if (!lost) {
            run.lostAt = {};
        } else if (run.lostAt == Clock::time_point{}) {
            run.lostAt = Clock::now();
        } else if (Clock::now() - run.lostAt > kLostLimit) {
            lostTooLong();
            break;
        }
        run.noDevice = lost;
        const int64_t clock = heardPosition(run);
        const int64_t dataEnd = run.producer->dataEnd();
        // Underruns count only while there is data to play.
        const uint64_t underruns = m_watch.underruns();
        if (!run.paused && (dataEnd < 0 || clock < dataEnd)) {
            run.underruns += underruns - run.underrunBase;
        }
        run.underrunBase = underruns;
        showStatus(run, clock);
        run.wait = m_status.drawsLive() && !run.paused ? kKeyWait : kQuietKeyWait;
        if (dataEnd < 0 || run.paused || !run.anchored || lost) {
            run.endKnown = false;
            continue;
        }
        // The end: silence follows the data. Once the task has written a piece of it (all the data
        // is in the device and the clock was anchored after it), wait until the last sample is
        // heard.
        const int64_t margin = int64_t{run.plan.sampleRate} * kEndMarginMs / 1000;
        if (writtenPosition() >= dataEnd && clock >= dataEnd + margin) {
            break;
        }
        // Awake when the end is due.
        run.wait = std::clamp<std::chrono::milliseconds>(
            std::chrono::milliseconds((dataEnd + margin - clock) * 1000 / run.plan.sampleRate + 1),
            kEndPoll, run.wait);
        if (!run.endKnown) {
            run.endKnown = true;
            run.endDeadline =
                Clock::now() +
                std::chrono::milliseconds((dataEnd + margin - clock) * 1000 / run.plan.sampleRate) +
                kEndGrace;
        } else if (Clock::now() > run.endDeadline) {
            error("the device did not play to the end of " +
                  run.names[static_cast<size_t>(std::max(0, run.current))]);
            break;
        }
    }
    m_render->setPlaying(false);
    m_render->close();
    m_feeder->attach(nullptr);
    run.producer->stop();
    run.producer.reset();
    if (!run.pool->waitAllHome(1s)) {
        error("the render kept frames after closing");
    }
    // Closing writes the rest of a WAV file.
    if (const std::string lost = m_watch.outputFailure(); !lost.empty() && !m_quit) {
        error(lost);
        m_quit = true;
    }
}

bool Player::openRender(Run& run) {
    const auto since = Clock::now();
    for (;;) {
        const int32_t result = m_render->open();
        if (result == 0) {
            run.noDevice = false;
            return true;
        }
        // A device lost while the render was closed (between runs): the same wait as while
        // playing, the watch looking for the server meanwhile, the open tried on each turn.
        if (!m_watch.lost()) {
            error("the device cannot play " +
                  formatWords(run.plan.sampleFormat, run.plan.sampleRate,
                              static_cast<uint32_t>(run.plan.layout)) +
                  " (the render's open returned " + std::to_string(result) + ")");
            return false;
        }
        if (Clock::now() - since > kLostLimit) {
            lostTooLong();
            return false;
        }
        run.noDevice = true;
        m_status.show(statusView(run, 0));
        if (m_terminal.readKey(kKeyWait) == Key::quit || stopSignal() != 0) {
            m_quit = true;
            return false;
        }
    }
}

void Player::lostTooLong() {
    error("the sound server went away and did not come back within " +
          std::to_string(kLostLimit.count()) + " s");
    m_quit = true;
}

int64_t Player::heardPosition(Run& run) {
    if (run.paused) {
        return run.pausedAt;
    }
    run.anchored = run.anchored || writtenPosition() >= 0;
    return run.anchored ? m_clock->getTime() : 0;
}

int64_t Player::writtenPosition() {
    int64_t written = -1;
    m_config->getValue(Zentra::kKeyPosition, &written);
    return written;
}

void Player::extendRun(Run& run) {
    while (!run.closed && run.producer->wantsTrack()) {
        if (m_next >= itemCount()) {
            run.closed = true;
            run.producer->endRun();
            return;
        }
        Item item = openNext();
        if (!item.source) {
            continue;
        }
        if (!item.plan.sameOutput(run.plan)) {
            m_pending = std::move(item);
            run.closed = true;
            run.producer->endRun();
            return;
        }
        run.names[static_cast<size_t>(item.index)] = item.source->info().name;
        run.seekable[static_cast<size_t>(item.index)] = item.source->info().seekable;
        std::string failure;
        if (!run.producer->addTrack(std::move(item.source), item.index, failure)) {
            error(run.names[static_cast<size_t>(item.index)] + ": cannot resample: " + failure);
        }
    }
}

bool Player::handleKey(Key key, Run& run) {
    if (key == Key::none) {
        return true;
    }
    const int64_t heard = heardPosition(run);
    // A pause goes back to where it paused, a seek within a file to its place in it: neither
    // can be had in a pipe.
    const auto seekableAt = [&](int64_t position) {
        const int index = run.producer->trackAt(position).index;
        return index >= 0 && run.seekable[static_cast<size_t>(index)];
    };
    if ((key == Key::pause || key == Key::back || key == Key::forward) && !seekableAt(heard)) {
        return true;
    }
    switch (key) {
        case Key::none:
            return true;
        case Key::quit:
            return false;
        case Key::pause:
            if (run.paused) {
                restartAt(run, run.pausedAt);
            } else {
                m_render->setMute(true);
                run.pausedAt = m_clock->getTime();
                m_render->setPlaying(false);
                run.paused = true;
                run.producer->seek(run.pausedAt);
            }
            return true;
        case Key::back:
        case Key::forward:
        case Key::next:
            if (run.paused) {
                run.pausedAt = seekTarget(run, key, heard, heard);
                run.producer->seek(run.pausedAt);
            } else {
                seekPlaying(run, key, heard);
            }
            return true;
        case Key::volumeDown:
        case Key::volumeUp:
            m_volume = std::clamp(std::round(m_volume * 10 + (key == Key::volumeUp ? 1 : -1)) / 10,
                                  0.0, 1.0);
            m_render->setVolume(static_cast<float>(m_volume));
            return true;
        case Key::mute:
            m_muted = !m_muted;
            m_render->setMute(m_muted);
            return true;
    }
    return true;
}

int64_t Player::seekTarget(Run& run, Key key, int64_t heard, int64_t from) {
    if (key == Key::next) {
        const TrackSpan playing = run.producer->trackAt(heard);
        return playing.start + playing.length;
    }
    const TrackSpan span = run.producer->trackAt(from);
    const int64_t step = int64_t{run.plan.sampleRate} * kSeekMs / 1000;
    // Past the end: the next file from its start.
    return key == Key::back ? std::max(span.start, from - step)
                            : std::min(span.start + span.length, from + step);
}

void Player::seekPlaying(Run& run, Key key, int64_t heard) {
    // What the device holds plays out: the seek goes from its end, and the render gets the new
    // place's frames before it runs out of the old ones. The device holds the frames the render
    // played whole, and part of the one it was writing: half of one, on average.
    m_feeder->replaceQueued(m_render, *run.pool, run.producer.get(), [&](int64_t played) {
        const int64_t deviceEnd =
            played < 0 ? heard : std::max(heard, played + run.framesPerFrame / 2);
        run.producer->seek(seekTarget(run, key, heard, deviceEnd));
        waitFor(
            [&] {
                return run.producer->readyCount() >= kSeekFrames || run.producer->dataEnd() >= 0;
            },
            kDecodeWait);
    });
    run.underrunBase = m_watch.underruns();
    run.endKnown = false;
}

void Player::restartAt(Run& run, int64_t position) {
    if (!run.paused) {
        // What the device still holds is not heard: it plays muted while it drains.
        m_render->setMute(true);
        m_render->setPlaying(false);
    }
    run.paused = false;
    run.producer->seek(position);
    waitFor(
        [&] {
            return run.producer->readyCount() >= kRestartFrames || run.producer->dataEnd() >= 0;
        },
        kDecodeWait);
    // The position key reads the clock set here until the task writes the first piece, which
    // anchors the clock to the device (what it still holds from before included) and sets the
    // key to the piece's position.
    // The clock rounds to whole milliseconds: unmute a little after it reaches position, so that
    // the last of the old samples stays muted.
    const int64_t unmuteLead = int64_t{run.plan.sampleRate} * 2 / 1000;
    m_render->setTime(position - 1);
    m_render->setPlaying(true);
    waitFor(
        [&] {
            return writtenPosition() >= position && m_clock->getTime() >= position + unmuteLead;
        },
        kHeardWait);
    m_render->setMute(m_muted);
    run.underrunBase = m_watch.underruns();
    run.endKnown = false;
    run.anchored = true;
}

void Player::showStatus(Run& run, int64_t clock) {
    const TrackSpan span = run.producer->trackAt(clock);
    if (span.index < 0) {
        return;
    }
    if (span.index != run.current) {
        run.current = span.index;
        if (!m_options.quiet) {
            m_status.message(
                stdout, "quarn-play: playing " + run.names[static_cast<size_t>(span.index)] +
                            " as " +
                            formatWords(run.plan.sampleFormat, run.plan.sampleRate,
                                        static_cast<uint32_t>(run.plan.layout)) +
                            (run.plan.resample ? ", resampled," : "") + " on " + m_watch.device() +
                            (m_watch.engine().empty() ? "" : ", through " + m_watch.engine()));
        }
    }
    m_status.show(statusView(run, clock));
}

StatusView Player::statusView(Run& run, int64_t clock) {
    const TrackSpan span = run.producer->trackAt(clock);
    StatusView view;
    view.name = span.index < 0 ? std::string() : run.names[static_cast<size_t>(span.index)];
    view.position = std::clamp<int64_t>(clock - span.start, 0, span.length);
    view.length = span.length < kUnknownFrames ? span.length : -1;
    view.sampleRate = run.plan.sampleRate;
    const int64_t dataEnd = run.producer->dataEnd();
    const int64_t decoded =
        dataEnd >= 0 ? std::min(dataEnd, run.producer->decodedEnd()) : run.producer->decodedEnd();
    view.buffered = run.paused ? 0 : decoded - clock;
    view.format = formatWords(run.plan.sampleFormat, run.plan.sampleRate,
                              static_cast<uint32_t>(run.plan.layout));
    view.engine = m_watch.engine();
    view.underruns = run.underruns;
    view.volume = m_volume;
    view.muted = m_muted;
    view.paused = run.paused;
    view.noDevice = run.noDevice;
    return view;
}
