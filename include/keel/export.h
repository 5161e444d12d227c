#pragma once

// Interfaces and the Keel entry points keep default visibility so that hosts, which build their
// own copies of the interface type information, can dynamic_cast between the faces of one object
// across a library boundary. Everything else in the libraries is hidden.
//
// On Windows keel.dll exports what its own build marks here. Everywhere else the mark is empty:
// calls reach keel.dll through its import library, and quarn.dll exports only what its module
// definition names. Casts across DLLs compare the type information by name there.
#if defined(_WIN32)
#if defined(KEEL_BUILDING_DLL)
#define KEEL_API __declspec(dllexport)
#else
#define KEEL_API
#endif
#else
#define KEEL_API __attribute__((visibility("default")))
#endif
