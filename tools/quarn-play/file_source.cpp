/*
 * Opens an audio file or standard input through libsndfile and presents it as a Source that reads,
 * seeks and describes itself. openFileSource opens the handle, rejects streams without channels or
 * a rate, fills a SourceInfo and hands handle and info to a FileSource, which owns them from then
 * on. The channel layout is worked out on the way: channelSpeakers names a speaker for each
 * channel, and setLayout turns the names into a bit mask and a reordering table. FileSource counts
 * its own position, so reads and seeks must go through it and not through the handle.
 */
#include "file_source.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "standard_input.h"
#include "zentra/config.h"

namespace {

// libsndfile's channel map values to Windows speaker bits; 0 for what has none.
uint32_t speakerBit(int channel) {
    // Several map values share a bit, for instance mono, center and front center. A map that holds
    // two of them is turned down by setLayout as a duplicate.
    switch (channel) {
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            return Zentra::kSpeakerFrontCenter;
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            return Zentra::kSpeakerFrontLeft;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            return Zentra::kSpeakerFrontRight;
        case SF_CHANNEL_MAP_LFE:
            return Zentra::kSpeakerLowFrequency;
        case SF_CHANNEL_MAP_REAR_LEFT:
            return Zentra::kSpeakerBackLeft;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            return Zentra::kSpeakerBackRight;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            return Zentra::kSpeakerFrontLeftOfCenter;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            return Zentra::kSpeakerFrontRightOfCenter;
        case SF_CHANNEL_MAP_REAR_CENTER:
            return Zentra::kSpeakerBackCenter;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            return Zentra::kSpeakerSideLeft;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            return Zentra::kSpeakerSideRight;
        default:
            return 0;
    }
}

// The speakers of Ogg Vorbis streams, and of Opus ones, whose surround channel mapping is
// Vorbis's, by channel count. libsndfile reports no channel map for either.
std::vector<int> oggSpeakers(int channels) {
    // The position in each list is the channel's place in the decoded frame, so the order matters
    // as much as the names. Counts outside 1 to 8 have no defined speakers and give an empty list.
    switch (channels) {
        case 1:
            return {SF_CHANNEL_MAP_MONO};
        case 2:
            return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
        case 3:
            return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_RIGHT};
        case 4:
            return {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                    SF_CHANNEL_MAP_REAR_RIGHT};
        case 5:
            return {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_CENTER,
                    SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                    SF_CHANNEL_MAP_REAR_RIGHT};
        case 6:
            return {SF_CHANNEL_MAP_FRONT_LEFT,  SF_CHANNEL_MAP_FRONT_CENTER,
                    SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                    SF_CHANNEL_MAP_REAR_RIGHT,  SF_CHANNEL_MAP_LFE};
        case 7:
            return {SF_CHANNEL_MAP_FRONT_LEFT,  SF_CHANNEL_MAP_FRONT_CENTER,
                    SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
                    SF_CHANNEL_MAP_SIDE_RIGHT,  SF_CHANNEL_MAP_REAR_CENTER,
                    SF_CHANNEL_MAP_LFE};
        case 8:
            return {SF_CHANNEL_MAP_FRONT_LEFT,  SF_CHANNEL_MAP_FRONT_CENTER,
                    SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
                    SF_CHANNEL_MAP_SIDE_RIGHT,  SF_CHANNEL_MAP_REAR_LEFT,
                    SF_CHANNEL_MAP_REAR_RIGHT,  SF_CHANNEL_MAP_LFE};
        default:
            return {};
    }
}

// The speaker of each channel: the decoder's channel map, else the order the format defines;
// empty when neither says.
std::vector<int> channelSpeakers(SNDFILE* file, const SF_INFO& sfInfo) {
    // The command takes the size of the buffer in bytes, one int for each channel. Its contents
    // are used only when the decoder says it has a map.
    std::vector<int> map(static_cast<size_t>(sfInfo.channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
        return map;
    }
    if ((sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
        return oggSpeakers(sfInfo.channels);
    }
    return {};
}

// Fills layout and order from the speakers of the channels, when they name each channel once
// with a speaker the render knows.
void setLayout(const std::vector<int>& speakers, SourceInfo& info) {
    // Each early return leaves layout and order in info untouched, so they are set together or not
    // at all. An empty list, meaning unknown speakers, ends here as well.
    if (speakers.size() != static_cast<size_t>(info.channels)) {
        return;
    }
    uint32_t layout = 0;
    for (const int speaker : speakers) {
        const uint32_t bit = speakerBit(speaker);
        if (bit == 0 || (layout & bit) != 0) {
            return;
        }
        layout |= bit;
    }
    // order[k] is the source channel that feeds the render's channel k. Six Ogg channels come as
    // front left, center, front right, rear left, rear right and low frequency. Sorted by speaker
    // bit, that gives 0, 2, 1, 5, 3, 4. The bits are distinct by now, so the sort has no ties.
    std::vector<int> order(speakers.size());
    for (size_t k = 0; k < order.size(); ++k) {
        order[k] = static_cast<int>(k);
    }
    // The render's channels go in the order of their speaker bits, lowest first.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return speakerBit(speakers[static_cast<size_t>(a)]) <
               speakerBit(speakers[static_cast<size_t>(b)]);
    });
    info.layout = layout;
    info.order = std::move(order);
}

std::string containerName(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return "WAV";
        case SF_FORMAT_FLAC:
            return "FLAC";
        case SF_FORMAT_OGG:
            return "Ogg";
        case SF_FORMAT_MPEG:
            return "MPEG";
        case SF_FORMAT_AIFF:
            return "AIFF";
        default:
            return "audio";
    }
}

// The sample kind of the encoding and its words.
SampleKind kindOf(int format, std::string& words) {
    // Signed and unsigned 8-bit share a kind because libsndfile converts samples to the type asked
    // for on reading. The lossy codecs, and encodings not listed, are given as float32.
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            words = "8-bit";
            return SampleKind::pcm8;
        case SF_FORMAT_PCM_16:
            words = "16-bit";
            return SampleKind::pcm16;
        case SF_FORMAT_PCM_24:
            words = "24-bit";
            return SampleKind::pcm24;
        case SF_FORMAT_PCM_32:
            words = "32-bit";
            return SampleKind::pcm32;
        case SF_FORMAT_VORBIS:
            words = "Vorbis";
            return SampleKind::float32;
        case SF_FORMAT_OPUS:
            words = "Opus";
            return SampleKind::float32;
        case SF_FORMAT_MPEG_LAYER_III:
            words = "MP3";
            return SampleKind::float32;
        default:
            words = "float";
            return SampleKind::float32;
    }
}

// Owns the open handle and closes it on destruction, which is why it cannot be copied. The
// position starts at 0, so the handle has to be passed in before anything is read from it.
class FileSource final : public Source {
public:
    FileSource(SNDFILE* file, SourceInfo info, std::shared_ptr<void> input)
        : m_file(file), m_info(std::move(info)), m_input(std::move(input)) {}
    // The destructor's body runs before the members are destroyed, so the handle is closed while
    // m_input, which it may read through, still exists.
    ~FileSource() override { sf_close(m_file); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    const SourceInfo& info() const override { return m_info; }

    int64_t read(ReadType type, void* out, int64_t frames) override {
        // Counts are in frames, one sample for each channel, so out must hold frames times
        // channels samples of the given type. A short count is returned as it is, and error()
        // tells a failure from a plain end.
        sf_count_t got = 0;
        switch (type) {
            case ReadType::int16:
                got = sf_readf_short(m_file, static_cast<short*>(out), frames);
                break;
            case ReadType::int32:
                got = sf_readf_int(m_file, static_cast<int*>(out), frames);
                break;
            case ReadType::float32:
                got = sf_readf_float(m_file, static_cast<float*>(out), frames);
                break;
        }
        m_position += got;
        return got;
    }

    bool seek(int64_t frame) override {
        // Where it is already, a pipe can be too.
        if (frame == m_position) {
            return true;
        }
        // sf_seek returns the new position, or -1 on failure, and m_position changes only on
        // success. After 4800 frames read from a pipe, seek(4800) succeeds and seek(0) fails.
        if (!m_info.seekable || sf_seek(m_file, frame, SEEK_SET) != frame) {
            return false;
        }
        m_position = frame;
        return true;
    }

    std::string error() const override {
        return sf_error(m_file) == SF_ERR_NO_ERROR ? std::string{} : sf_strerror(m_file);
    }

private:
    SNDFILE* m_file;
    SourceInfo m_info;
    std::shared_ptr<void> m_input;  // what the file reads through, for standard input
    int64_t m_position = 0;
};

}  // namespace

std::unique_ptr<Source> openFileSource(const std::string& path, std::string& error) {
    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading,
    // other than a raw one.
    SF_INFO sfInfo{};
    std::shared_ptr<void> input;
    SNDFILE* file = path == "-" ? openStandardInput(sfInfo, input, error)
                                : sf_open(path.c_str(), SFM_READ, &sfInfo);
    if (file == nullptr) {
        // openStandardInput may have left its own reason. Otherwise libsndfile is asked, with a
        // null handle, why the last open failed. The caller should pass error in empty, or an old
        // text would hide that reason.
        if (error.empty()) {
            error = sf_strerror(nullptr);
        }
        return nullptr;
    }
    if (sfInfo.channels <= 0 || sfInfo.samplerate <= 0) {
        error = "no channels or no sample rate";
        // No FileSource owns the handle yet, so it is closed by hand.
        sf_close(file);
        return nullptr;
    }
    // Float data read as integers is clipped, never wrapped.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    SourceInfo info;
    // The name is the part after the last slash: "/music/a.flac" gives "a.flac", and a path
    // without a slash is kept whole.
    const size_t slash = path.find_last_of('/');
    info.name = path == "-"                  ? "standard input"
                : slash == std::string::npos ? path
                                             : path.substr(slash + 1);
    info.seekable = sfInfo.seekable != SF_FALSE;
    std::string kindWords;
    info.kind = kindOf(sfInfo.format, kindWords);
    info.encoding = containerName(sfInfo.format) + " " + kindWords;
    info.sampleRate = sfInfo.samplerate;
    info.channels = sfInfo.channels;
    // Lengths above kUnknownFrames are brought down to it, so that one value stands for an unknown
    // length.
    info.frames = std::min<int64_t>(sfInfo.frames, kUnknownFrames);
    // Needs info.channels, set just above, to compare with the number of speakers.
    setLayout(channelSpeakers(file, sfInfo), info);
    return std::make_unique<FileSource>(file, std::move(info), std::move(input));
}
