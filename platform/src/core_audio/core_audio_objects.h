#pragma once

#include <memory>

#include "core_audio_stream.h"
#include "quarn_platform/core_audio.h"
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// Each maker returns a new object with one reference for the caller.
IMMDeviceEnumerator* makeDeviceEnumerator(std::shared_ptr<Endpoint> endpoint);
IMMDevice* makeDevice(std::shared_ptr<Endpoint> endpoint);
IAudioClient* makeAudioClient(std::shared_ptr<Endpoint> endpoint);
IAudioRenderClient* makeRenderClient(std::shared_ptr<StreamAttachment> attachment);
ISimpleAudioVolume* makeSimpleAudioVolume(std::shared_ptr<StreamAttachment> attachment);
IAudioClock* makeAudioClock(std::shared_ptr<StreamAttachment> attachment);

}  // namespace QuarnPlatform
