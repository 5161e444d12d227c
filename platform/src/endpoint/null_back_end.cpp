/*
 * Provides a back end that drops whatever streams play and says through hearsBytes that it does
 * not hear the bytes.
 */
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

namespace {

class NullBackEnd final : public BackEnd {
public:
    void play(StreamId /*id*/, const uint8_t* /*bytes*/, size_t /*size*/) override {}
    bool hearsBytes() const override { return false; }
};

}  // namespace

std::shared_ptr<BackEnd> makeNullBackEnd() {
    return std::make_shared<NullBackEnd>();
}

}  // namespace QuarnPlatform
