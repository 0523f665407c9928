#pragma once
// The connection to one Lumo: link, audio and video opened and closed together.

class MocLumoDevice {
public:
    static void Initialize();
    static void Finalize();
    static bool IsConnected();
    static bool IsAnyConnected();
};
