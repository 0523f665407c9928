/*
 * Keeps simulators under one private device root. Each one is owned in mSims until StopAll stops
 * and drops them all.
 */
#include "SimRoot.h"

namespace test_support {

SimRoot::SimRoot(const std::string& tag) : mDir(tag)
{
    // If the folder could not be made, the device root stays empty and every Start refuses.
    if (!mDir.Path().empty())
        mDeviceRoot = mDir.Folder("dev-root");
}

SimRoot::~SimRoot()
{
    StopAll();
}

lumosim::Simulator* SimRoot::Start(lumosim::Options options, std::string* error)
{
    if (mDeviceRoot.empty()) {
        *error = "no private folder for the device root";
        return nullptr;
    }
    // options is taken by value, so only this copy gets the root.
    options.root = mDeviceRoot;
    auto sim = std::make_unique<lumosim::Simulator>(options);
    if (!sim->Start(error))
        return nullptr;
    // The raw pointer returned stays valid until StopAll.
    mSims.push_back(std::move(sim));
    return mSims.back().get();
}

void SimRoot::StopAll()
{
    for (auto& sim : mSims)
        sim->Stop();
    mSims.clear();
}

lumosim::Options TwoLumosOptions(int index)
{
    lumosim::Options options;
    options.identity.uid = index == 0 ? 0x0123456789ABCDEFull : 0xFEDCBA9876543210ull;
    options.serialId = index == 0 ? "LUMOSIMAA1" : "LUMOSIMBB2";
    options.ttyIndex = index == 0 ? 0 : 1;
    return options;
}

} // namespace test_support
