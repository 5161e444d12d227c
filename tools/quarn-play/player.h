#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capabilities.h"
#include "device_watch.h"
#include "feeder.h"
#include "format_choice.h"
#include "options.h"
#include "producer.h"
#include "rondo/render.h"
#include "source.h"
#include "status_line.h"
#include "terminal.h"

// Plays the files of the command line (or the tone) through one render: runs of files of one
// output format back to back, the render reopened between runs of different formats, keys and
// the status line on the way.
class Player {
public:
    Player(Rondo::IAudioRender* render, const Capabilities& device, const Options& options,
           DeviceWatch& watch, Terminal& terminal, StatusLine& status);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays everything; true when every file played and nothing failed.
    bool playAll();

private:
    struct Item {
        std::unique_ptr<Source> source;
        OutputPlan plan;
        int index = -1;
    };
    struct Run;

    size_t itemCount() const;
    // Opens the next file and plans its output; an empty item after an error line.
    Item openNext();
    void playRun(Item first);
    // Handles one key; false when it asks to quit.
    bool handleKey(Key key, Run& run);
    // After a pause: decodes from position on and plays again, muted until the device plays it.
    void restartAt(Run& run, int64_t position);
    // Where a seek key goes from the position from (back or on), or from the file heard (next).
    int64_t seekTarget(Run& run, Key key, int64_t heard, int64_t from);
    // While playing: the device goes on from what it holds to the seek's place without a gap.
    void seekPlaying(Run& run, Key key, int64_t heard);
    // Takes further files into the run while the producer is on its last one.
    void extendRun(Run& run);
    // The position the device plays on the run's timeline: the clock once the task has anchored
    // it, the pause's position while paused.
    int64_t heardPosition(Run& run);
    // The render's position key: where the piece that the task wrote last begins; until it writes
    // one, what setTime set (-1 after a flush).
    int64_t writtenPosition();
    // Opens the render on the device; false, with the line said, when it cannot be had.
    bool openRender(Run& run);
    // A lost device that did not come back in time: one line, and the player ends.
    void lostTooLong();
    void showStatus(Run& run, int64_t clock);
    StatusView statusView(Run& run, int64_t clock);
    void error(const std::string& line);

    Rondo::IAudioRender* m_render;
    Rondo::ISyncClock* m_clock = nullptr;
    Zentra::IConfig* m_config = nullptr;
    const Capabilities& m_device;
    const Options& m_options;
    DeviceWatch& m_watch;
    Terminal& m_terminal;
    StatusLine& m_status;
    Feeder* m_feeder;

    size_t m_next = 0;  // the next file to open
    Item m_pending;     // opened, of another output format than the run before it
    double m_volume;
    bool m_muted;
    bool m_quit = false;
    bool m_failed = false;
};
