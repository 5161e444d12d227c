#pragma once

// Interfaces and the Keel entry points keep default visibility so that hosts, which build their
// own copies of the interface type information, can dynamic_cast between the faces of one object
// across a library boundary. Everything else in the libraries is hidden.
#define KEEL_API __attribute__((visibility("default")))
