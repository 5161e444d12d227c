/*
 * Writes and reads whole audio files through libsndfile, and gives a test a folder to keep them
 * in. The two writers open a file the same way and report success only if all frames were taken
 * and the close went well. The reader decodes a file twice, as ints for exact comparison and as
 * floats for levels.
 */
#include "audio_files.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

SNDFILE* openForWrite(const std::string& path, int format, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    return sf_open(path.c_str(), SFM_WRITE, &info);
}

}  // namespace

bool writeAudio(const std::string& path, int format, int rate, int channels,
                const std::vector<float>& floats) {
    SNDFILE* file = openForWrite(path, format, rate, channels);
    if (file == nullptr) {
        return false;
    }
    // Samples that do not fill a last frame are left out: 5 samples in 2 channels make 2 frames.
    const sf_count_t frames = static_cast<sf_count_t>(floats.size()) / channels;
    const bool written = sf_writef_float(file, floats.data(), frames) == frames;
    // Closes even after a short write; a close that fails counts as a failed write too.
    return sf_close(file) == 0 && written;
}

bool writeAudioInts(const std::string& path, int format, int rate, int channels,
                    const std::vector<int32_t>& ints) {
    SNDFILE* file = openForWrite(path, format, rate, channels);
    if (file == nullptr) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(ints.size()) / channels;
    const bool written = sf_writef_int(file, ints.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

Audio readAudio(const std::string& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return audio;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.frames = info.frames;
    const auto samples = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels);
    audio.ints.resize(samples);
    audio.floats.resize(samples);
    sf_readf_int(file, audio.ints.data(), info.frames);
    // The first read left the position at the end, so without this seek the floats would all stay
    // 0.
    sf_seek(file, 0, SEEK_SET);
    sf_readf_float(file, audio.floats.data(), info.frames);
    sf_close(file);
    return audio;
}

TempFolder::TempFolder() {
    // An array rather than a pointer to the literal, as mkdtemp writes the folder's name over the
    // X's.
    char pattern[] = "/tmp/quarn-play-test-XXXXXX";
    m_path = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}
