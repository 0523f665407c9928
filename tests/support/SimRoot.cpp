#include "SimRoot.h"

namespace test_support {

SimRoot::SimRoot(const std::string& tag) : mDir(tag)
{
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
    options.root = mDeviceRoot;
    auto sim = std::make_unique<lumosim::Simulator>(options);
    if (!sim->Start(error))
        return nullptr;
    mSims.push_back(std::move(sim));
    return mSims.back().get();
}

void SimRoot::StopAll()
{
    for (auto& sim : mSims)
        sim->Stop();
    mSims.clear();
}

} // namespace test_support
