#pragma once
// Simulated Lumos for the tests and benchmarks that talk to one: a private
// folder with a device root in it, and the simulators started under that root
// (lumosim::Simulator in this process), stopped and removed with the object.

#include "LumoSim.h"
#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace test_support {

class SimRoot {
public:
    explicit SimRoot(const std::string& tag = "sim");
    ~SimRoot();

    // The private folder (for the test's other files) and the device root in it.
    const TempDir& Folder() const { return mDir; }
    const std::string& DeviceRoot() const { return mDeviceRoot; }
    // Starts one more simulator with options.root set to the device root;
    // nullptr with *error when it does not start.
    lumosim::Simulator* Start(lumosim::Options options, std::string* error);
    lumosim::Simulator* Sim(size_t index = 0) const { return index < mSims.size() ? mSims[index].get() : nullptr; }
    size_t Count() const { return mSims.size(); }
    // Stops and removes every simulator.
    void StopAll();

private:
    TempDir mDir;
    std::string mDeviceRoot;
    std::vector<std::unique_ptr<lumosim::Simulator>> mSims;
};

// Options of two different simulated Lumos side by side (index 0 or 1): their
// own uid, serial id and tty number, for the device-choice tests.
lumosim::Options TwoLumosOptions(int index);

} // namespace test_support
