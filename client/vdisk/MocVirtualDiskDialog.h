#pragma once
// The "File Sharing (Virtual Disk)" dialog. Main thread.

class MocVirtualDiskDialog {
public:
    static void ShowDialog();
};
