#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_files.h"

// Files of tones that show where a player puts each channel and what its rate keeps, and how
// loud a tone is in what it played.

// The speakers of 5.1 in the order of their bits (FL FR FC LFE BL BR), each with its own tone.
// The LFE's is low, for encoders band-limit that channel.
inline constexpr int kSpeakers51 = 6;
inline constexpr double kSpeakerTones[kSpeakers51] = {400, 600, 800, 60, 1000, 1200};
inline constexpr double kSpeakerToneLevel = 0.3;
inline constexpr int kSpeakerToneRate = 48000;

// libsndfile's names of those speakers, in that order.
std::vector<int> channelMap51();

// A one-second 5.1 WAV file that names its speakers, each playing its tone.
bool writeSpeakerTones(const std::string& path);

// An encoder of Debian's vorbis-tools or opus-tools; both store a WAV file's speakers in their
// format's own channel order.
struct Encoder {
    const char* name;
    const char* extension;
    const char* command;     // the program and its options
    const char* outputFlag;  // before the output path
};
inline constexpr Encoder kOggVorbisEncoder = {"Ogg Vorbis", ".ogg", "oggenc -Q -q 6", "-o"};
inline constexpr Encoder kOggOpusEncoder = {"Ogg Opus", ".opus", "opusenc --quiet --bitrate 384",
                                            ""};
// Encodes the WAV file wav into out; false when the encoder fails.
bool encode(const Encoder& encoder, const std::string& wav, const std::string& out);

// A high tone at a rate devices seldom have: 14 kHz at 32000 Hz, amplitude 0.5, half a second,
// as a 16-bit mono FLAC file.
inline constexpr double kHighTone = 14000;
inline constexpr int kHighToneRate = 32000;
inline constexpr double kHighToneLevel = 0.5;
bool writeHighTone(const std::string& path);

// The amplitude of a tone of hz in channel of audio, over the frames [from, from + count).
double toneLevel(const Audio& audio, int channel, double hz, int64_t from, int64_t count);
