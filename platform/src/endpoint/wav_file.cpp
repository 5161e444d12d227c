/*
 * Writes a WAV file whose length is unknown until the end. open lays down the header with zero for
 * both sizes, append adds sample bytes and counts them, and close pads the data and goes back to
 * fill in the sizes. The chunk sizes kept in the members also give the offsets to patch.
 */
#include "wav_file.h"

#include <algorithm>
#include <cstring>

#include "quarn_platform/wave_format.h"

namespace QuarnPlatform {

namespace {

// WAVEFORMATEX without cbSize: the fmt chunk of plain PCM.
constexpr uint32_t kPcmFmtSize = 16;
// The RIFF size is 32 bits and also covers the headers: with a 40-byte fmt record it is the data
// size plus 60, and a pad byte if odd.
constexpr uint64_t kMaxChunk = 0xFFFFFFFFu - 64;

void putTag(std::FILE* file, const char* tag) {
    std::fwrite(tag, 1, 4, file);
}

void putLittle32(std::FILE* file, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::fwrite(bytes, 1, sizeof bytes, file);
}

uint32_t fmtChunkSize(const std::vector<uint8_t>& record) {
    WAVEFORMATEX format{};
    std::memcpy(&format, record.data(), std::min(record.size(), sizeof format));
    if (format.wFormatTag == WAVE_FORMAT_PCM) {
        return kPcmFmtSize;
    }
    // For example 18 + 22 = 40 bytes when cbSize is 22, but never more than the record holds.
    return static_cast<uint32_t>(std::min(record.size(), sizeof(WAVEFORMATEX) + format.cbSize));
}

}  // namespace

WavFile::~WavFile() {
    close();
}

bool WavFile::open(const std::string& path, const std::vector<uint8_t>& formatRecord) {
    close();
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        return false;
    }
    m_fmtSize = fmtChunkSize(formatRecord);
    m_dataSize = 0;
    m_failed = false;
    putTag(m_file, "RIFF");
    putLittle32(m_file, 0);
    putTag(m_file, "WAVE");
    putTag(m_file, "fmt ");
    putLittle32(m_file, m_fmtSize);
    std::fwrite(formatRecord.data(), 1, m_fmtSize, m_file);
    // RIFF chunks start at even offsets; the pad byte is not counted in the chunk's own size.
    if (m_fmtSize % 2 != 0) {
        std::fputc(0, m_file);
    }
    putTag(m_file, "data");
    putLittle32(m_file, 0);
    return true;
}

void WavFile::append(const uint8_t* bytes, size_t size) {
    if (m_file == nullptr || m_dataSize + size > kMaxChunk) {
        return;
    }
    if (std::fwrite(bytes, 1, size, m_file) != size) {
        m_failed = true;
    }
    m_dataSize += size;
}

void WavFile::close() {
    if (m_file == nullptr) {
        return;
    }
    if (m_dataSize % 2 != 0) {
        std::fputc(0, m_file);
    }
    const uint64_t fmtChunk = 8 + m_fmtSize + m_fmtSize % 2;
    const uint64_t dataChunk = 8 + m_dataSize + m_dataSize % 2;
    putSize(4, 4 + fmtChunk + dataChunk);
    // With a 16-byte fmt chunk, fmtChunk is 24 and the data size sits at offset 40; 1000 data
    // bytes make the RIFF size 1036.
    putSize(static_cast<long>(12 + fmtChunk + 4), m_dataSize);
    // The stream's error flag is sticky, so this also catches header writes whose results were
    // ignored. It must be read before fclose.
    if (std::ferror(m_file) != 0) {
        m_failed = true;
    }
    if (std::fclose(m_file) != 0) {
        m_failed = true;
    }
    m_file = nullptr;
}

void WavFile::putSize(long offset, uint64_t size) {
    std::fseek(m_file, offset, SEEK_SET);
    putLittle32(m_file, static_cast<uint32_t>(size));
    std::fseek(m_file, 0, SEEK_END);
}

}  // namespace QuarnPlatform
