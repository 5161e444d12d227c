// The Windows SDK declares the identifiers of the interfaces and classes the engines use; one
// module of the library has to define them, and initguid.h turns the headers' declarations into
// definitions here. The wave subformats come from the SDK's ksuser library.
#include <initguid.h>

#include "audio_platform.h"
