/*
 * Records in memory what each stream plays, kept apart by stream id: the format record at attach,
 * then bytes appended in call order. Supplied bytes land in both played and supplied, filler
 * silence in played alone, so the two differ by exactly that silence. One mutex guards everything,
 * and the readers return copies, which later appends can't disturb.
 */
#include <map>
#include <mutex>

#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

struct CaptureBackEnd::State {
    struct Capture {
        std::vector<uint8_t> format;
        std::vector<uint8_t> played;
        std::vector<uint8_t> supplied;
    };
    mutable std::mutex mutex;
    std::vector<StreamId> order;
    std::map<StreamId, Capture> captures;
};

CaptureBackEnd::CaptureBackEnd() : m_state(std::make_unique<State>()) {}

CaptureBackEnd::~CaptureBackEnd() = default;

void CaptureBackEnd::streamAttached(StreamId id, const Stream& stream) {
    std::lock_guard lock(m_state->mutex);
    m_state->order.push_back(id);
    m_state->captures[id].format = stream.formatRecord();
}

void CaptureBackEnd::play(StreamId id, const uint8_t* bytes, size_t size) {
    std::lock_guard lock(m_state->mutex);
    // Indexing creates the entry for an id that was never attached; such an id has bytes here but
    // is absent from order.
    auto& capture = m_state->captures[id];
    capture.played.insert(capture.played.end(), bytes, bytes + size);
    capture.supplied.insert(capture.supplied.end(), bytes, bytes + size);
}

void CaptureBackEnd::playSilence(StreamId id, const uint8_t* bytes, size_t size) {
    std::lock_guard lock(m_state->mutex);
    // With 4-byte frames, a 100-frame period of which 60 were supplied adds 240 bytes through play
    // and 160 here: played grows by 400, supplied by 240.
    auto& played = m_state->captures[id].played;
    played.insert(played.end(), bytes, bytes + size);
}

std::vector<StreamId> CaptureBackEnd::streams() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->order;
}

std::vector<uint8_t> CaptureBackEnd::captured(StreamId id) const {
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->captures.find(id);
    return found == m_state->captures.end() ? std::vector<uint8_t>{} : found->second.played;
}

std::vector<uint8_t> CaptureBackEnd::supplied(StreamId id) const {
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->captures.find(id);
    return found == m_state->captures.end() ? std::vector<uint8_t>{} : found->second.supplied;
}

std::vector<uint8_t> CaptureBackEnd::formatRecord(StreamId id) const {
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->captures.find(id);
    return found == m_state->captures.end() ? std::vector<uint8_t>{} : found->second.format;
}

}  // namespace QuarnPlatform
