#include "render/arender.h"

#include <new>

#include "keel/services.h"
#include "render/render_codes.h"
#include "rondo/quarn.h"

namespace {

// Names the settings of the process once, when the library is loaded.
struct CSettingsName {
    CSettingsName() { Keel::setSettingsName("Elmbrook"); }
};
const CSettingsName g_settingsName;

}  // namespace

extern "C" int32_t createQuarn(Rondo::IAudioRender** render) {
    if (render == nullptr) {
        return quarn::kNoPlace;
    }
    auto* created = new (std::nothrow) quarn::CAudioRender();
    if (created == nullptr) {
        return quarn::kNoMemory;
    }
    const int32_t result = created->initialise();
    if (result == quarn::kOk) {
        created->addRef();
        *render = created;
    }
    // The caller's reference on success; on failure the last one, which destroys the render.
    created->release();
    return result;
}
