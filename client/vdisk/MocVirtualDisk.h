#pragma once
// The virtual disk service: the disk image served to the target as a USB
// disk over the link. Its device side (Mount, UnMount, the sector requests)
// arrives with the virtual disk service; until then no disk is ever
// inserted, so there is nothing to eject.

namespace MocVirtualDisk::Lumo {

// Ejects the disk and closes the image; true when no disk is inserted any
// more. Main thread (the dialog and the disconnect path).
bool UnMount();
bool IsMounted();

} // namespace MocVirtualDisk::Lumo
