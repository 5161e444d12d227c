/*
 * Brings a render up to the point where it can be opened, and finds out which formats its engine
 * takes. The steps run in a fixed order and the first failure ends them, leaving what was already
 * created in the members for the destructor. The probe starts from the engine's default format,
 * which it stores in m_format, and then tries the candidate tables against it to fill the three
 * capability lists.
 */
#include <array>

#include "log_site.h"
#include "render/arender.h"
#include "render/clock_math.h"
#include "render/render_codes.h"

// Initialisation: the Keel objects, the engine and the capability probe.
namespace quarn {

namespace {

constexpr std::array<int32_t, 4> kCandidateFormats = {kSampleS16, kSampleS32, kSampleF32,
                                                      kSampleU8};
constexpr std::array<int32_t, 5> kCandidateRates = {11025, 22050, 44100, 48000, 96000};
// In Windows speaker bits, from mono to 5.1.
constexpr std::array<int32_t, 14> kCandidateLayouts = {4,   3,    11, 259,  7,    15, 263,
                                                       271, 1539, 51, 1543, 1551, 55, 63};

}  // namespace

int32_t CAudioRender::initialise() {
    int32_t result = Keel::createCondition(m_dataCondition.put());
    if (result != kOk) {
        return result;
    }
    if ((result = createEngine()) != kOk) {
        return result;
    }
    // The volume and the probe both come from the engine, so neither can move ahead of
    // createEngine.
    if ((result = m_engine->getAudioVolume(m_engineVolume.put())) != kOk) {
        return result;
    }
    if ((result = probeCapabilities()) != kOk) {
        return result;
    }
    if ((result = Keel::createTaskLoop(m_taskLoop.put(), kTaskLoopKind)) != kOk) {
        return result;
    }
    if ((result = Keel::createMutex(m_renderLock.put())) != kOk) {
        return result;
    }
    if ((result = Keel::createTimer(m_clockTimer.put())) != kOk) {
        return result;
    }
    if ((result = Keel::createCondition(m_wakeCondition.put())) != kOk) {
        return result;
    }
    // Comes last because open goes ahead only from kClosed, and then uses the render lock, the
    // engine and the timer.
    m_state.store(kClosed);
    return kOk;
}

// The first engine's error code is dropped: a caller sees only the result of the DirectSound
// attempt.
int32_t CAudioRender::createEngine() {
    if (createCoreAudEngine(m_engine.put()) == kOk) {
        return kOk;
    }
    QRN_LOG(6, "Cant create CoreAudio Api, trying DSound");
    return createDsEngine(m_engine.put());
}

int32_t CAudioRender::probeCapabilities() {
    m_sampleFormats.clear();
    m_sampleRates.clear();
    m_layouts.clear();
    AudioFormat defaults{};
    const int32_t result = m_engine->getDefaultFormat(defaults);
    m_format.store(defaults);
    if (result != kOk) {
        QRN_LOG(3, "Cant get defaults: " << result);
        return result;
    }
    m_bufferSamples.store(samplesIn100Ms(defaults.sampleRate));
    // The defaults go in untested and first; probeCandidates skips them, so they are not listed
    // twice. With a default of 48000 the rates start at 48000, then 11025 if supported.
    m_sampleRates.append(defaults.sampleRate);
    m_sampleFormats.append(defaults.sampleFormat);
    probeCandidates();
    return kOk;
}

// Each candidate differs from the default format in one field only.
void CAudioRender::probeCandidates() {
    // Rates and layouts are not tried together: with defaults 48000 and mask 3, 96000 is tested
    // with mask 3 and mask 63 with 48000, never 96000 with 63.
    const AudioFormat defaults = m_format.load();
    for (const int32_t code : kCandidateFormats) {
        AudioFormat candidate = defaults;
        candidate.sampleFormat = code;
        if (code != defaults.sampleFormat && m_engine->isFormatSupported(candidate) == kOk) {
            m_sampleFormats.append(code);
        }
    }
    for (const int32_t rate : kCandidateRates) {
        AudioFormat candidate = defaults;
        candidate.sampleRate = rate;
        if (rate != defaults.sampleRate && m_engine->isFormatSupported(candidate) == kOk) {
            m_sampleRates.append(rate);
        }
    }
    // The default mask is neither put first nor skipped: the list holds table masks only.
    for (const int32_t layout : kCandidateLayouts) {
        AudioFormat candidate = defaults;
        candidate.layout = layout;
        // A default mask of 63 is tested again and listed last; one outside the table, such as
        // 1599, is never listed.
        if (m_engine->isFormatSupported(candidate) == kOk) {
            m_layouts.append(layout);
        }
    }
}

}  // namespace quarn
