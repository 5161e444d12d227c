#pragma once

// The audio platform is a shared library of its own, like the system libraries it stands in for.
#define QPLATFORM_API __attribute__((visibility("default")))
