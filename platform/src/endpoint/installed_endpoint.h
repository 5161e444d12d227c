#pragma once

#include <memory>

#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// The endpoint installed as the default, if one is; unlike defaultEndpoint, it never makes one.
std::shared_ptr<Endpoint> installedEndpoint();

}  // namespace QuarnPlatform
