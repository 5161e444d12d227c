/*
 * Destroys the object with delete, so it must come from new.
 */
#include "keel/object.h"

namespace Keel {

void CObject::finalRelease() {
    delete this;
}

}  // namespace Keel
