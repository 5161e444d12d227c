#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Files written and read through libsndfile, as the player's users have them.
struct Audio {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;
    std::vector<int32_t> ints;  // interleaved, full-scale 32-bit (libsndfile's int view)
    std::vector<float> floats;  // the same samples as floats
};

// Writes interleaved float samples (or ints when given) in format (libsndfile's SF_FORMAT_*
// container and encoding); false when libsndfile refuses.
bool writeAudio(const std::string& path, int format, int rate, int channels,
                const std::vector<float>& floats);
bool writeAudioInts(const std::string& path, int format, int rate, int channels,
                    const std::vector<int32_t>& ints);
// Reads a whole file; frames 0 and nothing else when it cannot.
Audio readAudio(const std::string& path);

// A folder of its own for one test, removed with what it holds.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
