#pragma once
// Identifying serial ports: the identity probe asks a port for the device
// information and hashes the device's unique id (FNV-1, 32 bits), the value
// the camera and audio names carry as the first 8 hex digits of their
// identifier. Used by the device scan (scan thread).

#include "MocLumoDeviceInfo.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MocLumoUtils {
public:
    // Opens port (without starting the link), asks for LumoInfo and returns
    // the FNV-1 hash of its uid, or 0 when the port does not answer in
    // pacing + 1500 ms. With increment non-zero, a wait in which frames
    // started but were lost raises the port's pacing value by increment.
    static uint32_t GetLumoIdHash(const std::string& port, uint32_t pacing, uint32_t increment);
    // Fills idHash of every candidate: taken over from the previous scan for
    // a port at the same place with a known hash, else probed with the
    // port's pacing. The list then becomes the previous scan's.
    // A generic port (CH340: any board may carry one) that did not answer is
    // not probed again while it stays listed with the same USB identity:
    // opening and writing to someone else's board every second is not ours
    // to do. It is probed again while its probe saw frames start that did
    // not arrive whole (a Lumo needing more pacing), and while one of
    // listedIds (the ids of the Lumo cameras and audio devices listed now)
    // is claimed by no known port: a Lumo that was not ready at its first
    // probe.
    static void UpdateLumoIdHashes(std::vector<MocLumoDeviceInfo::CommInfo>& ports,
                                   const std::vector<uint32_t>& listedIds = {});
    // FNV-1, 32 bits: start 2166136261, per byte multiply by 16777619 and
    // then exclusive-or the byte.
    static uint32_t Fnv1(const uint8_t* bytes, size_t size);

    // The pacing value of a port (0 before any lossy probe). Scan thread.
    static uint32_t GetPortPacing(const std::string& port);
    static void ResetForTesting();
};
