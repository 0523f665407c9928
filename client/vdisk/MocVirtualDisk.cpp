#include "MocVirtualDisk.h"

namespace MocVirtualDisk::Lumo {

// Seam: nothing mounts yet, so an eject has nothing to do and succeeds.
bool UnMount()
{
    return true;
}

bool IsMounted()
{
    return false;
}

} // namespace MocVirtualDisk::Lumo
