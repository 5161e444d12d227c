/*
 * Writes each attached stream to a WAV file of its own. Attaching opens the file, play appends to
 * it, and detaching closes it, which is when the last write errors can show. The maps have no lock
 * here, so attaching, playing and detaching must not overlap; only the failure flag is atomic, for
 * reading from another thread.
 */
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "quarn_platform/endpoint.h"
#include "wav_file.h"

namespace QuarnPlatform {

namespace {

// path for the first stream; "-<n>" before the extension for the n-th.
std::string numberedPath(const std::string& path, unsigned n) {
    if (n == 1) {
        return path;
    }
    // A dot counts only after the last slash: for n = 2, "out/a.wav" gives "out/a-2.wav", while
    // "my.dir/take" gives "my.dir/take-2".
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const size_t at = hasExtension ? dot : path.size();
    return path.substr(0, at) + "-" + std::to_string(n) + path.substr(at);
}

class WavBackEnd final : public BackEnd {
public:
    WavBackEnd(std::string path, bool sayFailures)
        : m_path(std::move(path)), m_sayFailures(sayFailures) {}

    void streamAttached(StreamId id, const Stream& stream) override {
        // Counts the stream even if its file then fails to open, so a number is not used twice.
        const std::string path = numberedPath(m_path, ++m_streamsSeen);
        auto file = std::make_unique<WavFile>();
        if (!file->open(path, stream.formatRecord())) {
            say(path);
            m_failed = true;
            // With no entry in m_files, later play and streamDetached calls for this id do
            // nothing.
            return;
        }
        m_paths[id] = path;
        m_files[id] = std::move(file);
    }

    void play(StreamId id, const uint8_t* bytes, size_t size) override {
        const auto found = m_files.find(id);
        if (found != m_files.end()) {
            found->second->append(bytes, size);
            noteFailure(id, *found->second);
        }
    }

    void streamDetached(StreamId id) override {
        const auto found = m_files.find(id);
        if (found != m_files.end()) {
            found->second->close();
            // Checked after close, which flushes buffered bytes and may be the first to meet a
            // full disk, and before erase destroys the file.
            noteFailure(id, *found->second);
            m_files.erase(found);
        }
    }

    bool failed() const override { return m_failed.load(); }

private:
    // Says once per file that it could not be written.
    void noteFailure(StreamId id, const WavFile& file) {
        // insert reports true only the first time for an id, which keeps a failing stream from
        // printing on each play.
        if (file.failed() && m_reported.insert(id).second) {
            say(m_paths[id]);
            m_failed = true;
        }
    }

    void say(const std::string& path) const {
        if (m_sayFailures) {
            std::fprintf(stderr, "quarn platform: cannot write %s\n", path.c_str());
        }
    }

    std::string m_path;
    const bool m_sayFailures;
    unsigned m_streamsSeen = 0;
    std::map<StreamId, std::unique_ptr<WavFile>> m_files;
    std::map<StreamId, std::string> m_paths;
    std::set<StreamId> m_reported;
    std::atomic<bool> m_failed{false};
};

}  // namespace

std::shared_ptr<BackEnd> makeWavBackEnd(std::string path, bool sayFailures) {
    return std::make_shared<WavBackEnd>(std::move(path), sayFailures);
}

}  // namespace QuarnPlatform
