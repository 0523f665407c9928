#include "MocVirtualDiskDialog.h"

// Seam: the dialog arrives with the virtual-disk window work; nothing opens yet.
void MocVirtualDiskDialog::ShowDialog() {}
