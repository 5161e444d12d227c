/*
 * Writes audio files of known sine tones through libsndfile, has them encoded by a command-line
 * program, and measures how loud a given tone is in decoded audio. A test writes a file, plays it,
 * and compares toneLevel with the level it wrote, per channel and frequency.
 */
#include "tone_files.h"

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

std::vector<int> channelMap51() {
    return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
            SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
}

bool writeSpeakerTones(const std::string& path) {
    SF_INFO info{};
    info.samplerate = kSpeakerToneRate;
    info.channels = kSpeakers51;
    // The extensible WAV header has room for a speaker mask, which the channel map fills.
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    // The map is set before any samples are written, so that it goes into the header.
    std::vector<int> map = channelMap51();
    const bool mapped = sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    std::vector<float> samples;
    for (int k = 0; k < kSpeakerToneRate; ++k) {
        for (const double tone : kSpeakerTones) {
            const double phase = 2 * std::numbers::pi * tone * k / kSpeakerToneRate;
            samples.push_back(static_cast<float>(kSpeakerToneLevel * std::sin(phase)));
        }
    }
    // Counted in frames of six samples each, not in single samples.
    const bool written =
        sf_writef_float(file, samples.data(), kSpeakerToneRate) == kSpeakerToneRate;
    // sf_close stands first so that the file is closed even when an earlier step failed.
    return sf_close(file) == 0 && mapped && written;
}

bool encode(const Encoder& encoder, const std::string& wav, const std::string& out) {
    // An empty output flag leaves just a second space, and the output path becomes a positional
    // argument.
    const std::string command =
        std::string(encoder.command) + " '" + wav + "' " + encoder.outputFlag + " '" + out + "'";
    return std::system(command.c_str()) == 0;
}

bool writeHighTone(const std::string& path) {
    std::vector<float> tone;
    for (int k = 0; k < kHighToneRate / 2; ++k) {
        const double phase = 2 * std::numbers::pi * kHighTone * k / kHighToneRate;
        tone.push_back(static_cast<float>(kHighToneLevel * std::sin(phase)));
    }
    return writeAudio(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kHighToneRate, 1, tone);
}

// Correlates the channel with a cosine and a sine, so the tone's phase does not matter. A sine of
// amplitude 0.3 over whole periods sums to 0.15 * count, and doubling and dividing by count gives
// 0.3. count must be above 0.
double toneLevel(const Audio& audio, int channel, double hz, int64_t from, int64_t count) {
    double inPhase = 0;
    double quadrature = 0;
    for (int64_t k = 0; k < count; ++k) {
        const double sample =
            audio.floats[static_cast<size_t>((from + k) * audio.channels + channel)];
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(k) / audio.rate;
        inPhase += sample * std::cos(phase);
        quadrature += sample * std::sin(phase);
    }
    return 2 * std::hypot(inPhase, quadrature) / static_cast<double>(count);
}
