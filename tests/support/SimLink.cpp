/*
 * Connects the program's link engine to a simulated Lumo. Open starts a simulator through
 * SimRoot::Start, creates a port, hands it to MocLumoMsg and opens it at the simulator's port
 * path, then sets the global connected flag. Close undoes this by closing and detaching the port
 * before stopping the simulators. The free functions decode little-endian message bodies, and
 * TextBoxRecorder collects the engine's text boxes under a mutex while its sink is installed.
 */
#include "SimLink.h"

#include "MocCommPortI.h"
#include "MocGlobals.h"
#include "MocLumoMsg.h"

namespace test_support {

SimLink::~SimLink()
{
    Close();
}

bool SimLink::Open(const lumosim::Options& options, bool startLink, std::string* error)
{
    lumosim::Simulator* sim = Start(options, error);
    if (!sim)
        return false;
    mPort = MocCommPortI::CreateInstance();
    MocLumoMsg::SetCommPort(mPort);
    const MocCaptureResponse response = mPort->Open(sim->PortPath(), startLink);
    // On failure mPort stays set and attached, so Close or the destructor still closes and
    // detaches it.
    if (!response.success) {
        *error = response.message;
        return false;
    }
    g_globals.connected = true;
    return true;
}

bool SimLink::OpenStarted(std::string* error)
{
    MocLumoMsg::Initialize();
    if (!Open({}, true, error))
        return false;
    // The started link sends a TxFrameFactor first, so seeing one at the simulator means the link
    // is up before the benchmark begins.
    if (!Sim()->WaitForCount(lumosim::kTxFrameFactor, 1, 5000)) {
        *error = "the simulator never got the link's first TxFrameFactor";
        return false;
    }
    return true;
}

void SimLink::Close()
{
    // Resetting mPort makes a second Close skip this block, and StopAll then finds no simulators
    // left.
    if (mPort) {
        mPort->Close();
        MocLumoMsg::SetCommPort(nullptr);
        mPort.reset();
    }
    StopAll();
}

std::vector<uint16_t> PingValues(const std::vector<lumosim::Received>& messages)
{
    std::vector<uint16_t> values;
    for (const auto& m : messages)
        if (m.frame.type == lumosim::kPing && m.frame.body.size() == 2)
            values.push_back(static_cast<uint16_t>(m.frame.body[0] | m.frame.body[1] << 8));
    return values;
}

std::vector<uint32_t> FactorValues(const std::vector<lumosim::Received>& messages)
{
    std::vector<uint32_t> values;
    for (const auto& m : messages)
        if (m.frame.type == lumosim::kTxFrameFactor && m.frame.body.size() == 4)
            values.push_back(static_cast<uint32_t>(m.frame.body[0] | (m.frame.body[1] << 8) | (m.frame.body[2] << 16) |
                                                   (m.frame.body[3] << 24)));
    return values;
}

TextBoxRecorder::TextBoxRecorder()
{
    // The lambda holds this, which is why the destructor replaces the sink with nullptr; the mutex
    // is there because boxes may arrive on any thread.
    MocLumoMsg::SetTextBoxSink([this](const std::string& title, const std::string& text) {
        std::lock_guard lock(mMutex);
        mBoxes.push_back({title, text});
    });
}

TextBoxRecorder::~TextBoxRecorder()
{
    MocLumoMsg::SetTextBoxSink(nullptr);
}

std::vector<TextBox> TextBoxRecorder::Boxes()
{
    std::lock_guard lock(mMutex);
    // Returns a copy taken under the lock, so the caller can read it while boxes keep arriving.
    return mBoxes;
}

} // namespace test_support
