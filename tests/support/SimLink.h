#pragma once
// The program's link engine (MocLumoMsg over MocCommPortI) opened to a
// simulated Lumo under a private device root, as a connected client has it,
// for the link, device and capture tests and the link and input benchmarks;
// with the engine's text boxes recorded and the supervision messages read
// back from the simulator.

#include "SimRoot.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MocCommPortI;

namespace test_support {

class SimLink : public SimRoot {
public:
    explicit SimLink(const std::string& tag = "link") : SimRoot(tag) {}
    ~SimLink();

    // Starts a simulator and opens the link engine's port to it (the engine
    // must be initialised: MocLumoMsg::Initialize). startLink as for
    // MocCommPortI::Open. Sets g_globals.connected.
    bool Open(const lumosim::Options& options, bool startLink, std::string* error);
    // The benchmarks' starting point: initialises the engine, opens the link
    // started to a simulator with default options and waits until that has
    // the TxFrameFactor which starts it.
    bool OpenStarted(std::string* error);
    // Closes the port, detaches it from the engine and stops the simulators.
    void Close();

    lumosim::Simulator& sim() const { return *Sim(0); }
    const std::shared_ptr<MocCommPortI>& port() const { return mPort; }

private:
    std::shared_ptr<MocCommPortI> mPort;
};

// The values of the Ping (16-bit) and TxFrameFactor (32-bit) messages the
// simulator received, in order.
std::vector<uint16_t> PingValues(const std::vector<lumosim::Received>& messages);
std::vector<uint32_t> FactorValues(const std::vector<lumosim::Received>& messages);

struct TextBox {
    std::string title;
    std::string text;
};

// Records the text boxes the link engine raises (MocLumoMsg's text-box sink)
// from construction to destruction; any thread may raise them.
class TextBoxRecorder {
public:
    TextBoxRecorder();
    ~TextBoxRecorder();

    std::vector<TextBox> Boxes();

private:
    std::mutex mMutex;
    std::vector<TextBox> mBoxes;
};

} // namespace test_support
