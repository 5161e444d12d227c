#pragma once

#include <memory>

#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// The endpoint installed as the default, if one is; unlike defaultEndpoint, it never makes one,
// nor waits for another thread making one.
std::shared_ptr<Endpoint> installedEndpoint();

}  // namespace QuarnPlatform
