#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace QuarnPlatform {

// One WAV file being written: a RIFF header whose fmt chunk is the given wave format record, then
// the data chunk as it grows. The sizes in the header are patched by close.
class WavFile {
public:
    WavFile() = default;
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // False when the file cannot be created.
    bool open(const std::string& path, const std::vector<uint8_t>& formatRecord);
    void append(const uint8_t* bytes, size_t size);
    // Patches the sizes and closes the file; harmless when not open.
    void close();
    // True once a write, the patch or the close failed (a full disk, a device that takes
    // nothing): the file does not hold what it was given.
    bool failed() const { return m_failed; }

private:
    void putSize(long offset, uint64_t size);

    std::FILE* m_file = nullptr;
    uint32_t m_fmtSize = 0;
    uint64_t m_dataSize = 0;
    bool m_failed = false;
};

}  // namespace QuarnPlatform
