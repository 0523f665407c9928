// Device enumeration against simulated Lumos under a private device root:
// the same sysfs walk, by-id links, camera and audio listings and pairing
// that run on a real system.

#include "DeviceTestSupport.h"

#include "MocLumoUtils.h"
#include "MocRawUsbDevice.h"
#include "MocUtils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace devicetest;
namespace fs = std::filesystem;

namespace {

// Adds nothing to DeviceFixture. Each TEST_F therefore gets its own device root, reset settings
// and device records, and a log offset, and TearDown stops every simulator started through
// simRoot.
class Enumeration : public DeviceFixture {};

// The name only labels the instance: the INSTANTIATE lambda returns it as the test-name suffix.
// The kind decides whether the simulated port appears through by-id links or through the sysfs
// usb-serial walk.
struct PortKindCase {
    const char* name;
    lumosim::PortKind kind;
};

class EnumerationOne : public DeviceFixture, public ::testing::WithParamInterface<PortKindCase> {};

// The same single-device check runs once per port kind. Only the expected port and location differ
// between kinds.
TEST_P(EnumerationOne, OneSimulatorIsFoundWithinTwoScans)
{
    // The uid and the A/V digits '1','9' are repeated in the expected idText below, so they must
    // be changed together.
    lumosim::Options options = SimOptions(0xA1B2C3D4E5F60708ull, 0, '1', '9');
    options.kind = GetParam().kind;
    lumosim::Simulator* sim = StartSim(options);
    // Two scans are allowed because a plug is first logged as a change and only then as stable
    // (see PlugEventIsLoggedAsChangeThenStable). ScanUntilStatus stops as soon as the status is
    // reached.
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
    EXPECT_STREQ(MocLumoDeviceInfo::StatusText(MocLumoDeviceInfo::GetStatus()), "A Lumo is plugged in.");

    const auto devices = MocLumoDeviceInfo::GetLumoInfoList();
    ASSERT_EQ(devices->size(), 1u);
    const auto& device = devices->front();
    const std::string idText = IdTextOf(0xA1B2C3D4E5F60708ull, '1', '9');
    EXPECT_EQ(device.idText, idText);
    EXPECT_EQ(device.name, "Lumo " + idText);
    // The id is the first eight characters of idText read as hexadecimal, so std::stoul throws if
    // the identifier text does not start with eight hex digits.
    EXPECT_EQ(device.id, static_cast<uint32_t>(std::stoul(idText.substr(0, 8), nullptr, 16)));
    // Index 0 gives tty number 0 in both branches. By-id ports are ACM devices named after the
    // by-path link, while the sysfs walk reports a ttyUSB port and the USB bus-port name.
    if (GetParam().kind == lumosim::PortKind::Ch343ById) {
        EXPECT_EQ(device.port, deviceRoot + "/dev/ttyACM0");
        EXPECT_EQ(device.location, fs::path(sim->ByPathPath()).filename().string());
    } else {
        EXPECT_EQ(device.port, deviceRoot + "/dev/ttyUSB0");
        EXPECT_EQ(device.location, "1-1");
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, EnumerationOne,
                         ::testing::Values(PortKindCase{"Ch343ById", lumosim::PortKind::Ch343ById},
                                           PortKindCase{"Ch340Sysfs", lumosim::PortKind::Ch340Sysfs}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Enumeration, WithheldAudioDeviceGivesNoResult)
{
    // With the audio device withheld, the port is never listed and the status stays NotDetected on
    // every one of three scans. The test checks it is not just delayed by a scan.
    lumosim::Options options = SimOptions(0x1111ull, 0);
    options.av.audio = false;
    StartSim(options);
    for (int i = 0; i < 3; ++i) {
        MocLumoDeviceInfo::ScanDeviceProc();
        EXPECT_TRUE(MocLumoDeviceInfo::GetLumoInfoList()->empty());
        EXPECT_EQ(MocLumoDeviceInfo::GetStatus(), MocLumoDeviceInfo::NotDetected);
    }
}

TEST_F(Enumeration, SevenScansWithAPortButNoCameraGiveStatus3)
{
    // With the camera withheld, scans 1 to 6 leave the status at 0 and the seventh sets 3. The
    // loop checks each scan, so status 3 appearing one scan early or late also fails.
    lumosim::Options options = SimOptions(0x2222ull, 0);
    options.av.camera = false;
    StartSim(options);
    for (int scan = 1; scan <= 7; ++scan) {
        MocLumoDeviceInfo::ScanDeviceProc();
        EXPECT_EQ(MocLumoDeviceInfo::GetStatus(), scan < 7 ? 0 : 3) << "scan " << scan;
    }
    EXPECT_STREQ(MocLumoDeviceInfo::StatusText(3), "Can't connect to the Lumo. Are you using a USB 2 port/cable?");

    // The first scan with a camera clears it.
    simRoot.StopAll();
    // Same uid, now with a camera: a fresh simulator must bring the status back to OneDetected
    // within two scans.
    StartSim(SimOptions(0x2222ull, 0));
    EXPECT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
}

// These are the video indices given to each simulator's camera. Reversed gives the first port the
// second camera index, so pairing that relied on listing order would cross the two devices.
struct CameraOrderCase {
    const char* name;
    int firstVideoIndex;
    int secondVideoIndex;
};

class EnumerationTwo : public DeviceFixture, public ::testing::WithParamInterface<CameraOrderCase> {};

TEST_P(EnumerationTwo, TwoSimulatorsArePairedThroughTheirOwnHashes)
{
    // ttyIndex 0 and 1 give ttyACM0 and ttyACM1, and SimOptions makes the serial ids LUMOSIMAA and
    // LUMOSIMBB.
    lumosim::Options a = SimOptions(0x0123456789ABCDEFull, 0);
    a.av.videoIndex = GetParam().firstVideoIndex;
    lumosim::Options b = SimOptions(0xFEDCBA9876543210ull, 1);
    b.av.videoIndex = GetParam().secondVideoIndex;
    lumosim::Simulator* simA = StartSim(a);
    lumosim::Simulator* simB = StartSim(b);
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::MultipleDetected, 2));
    EXPECT_STREQ(MocLumoDeviceInfo::StatusText(2), "Multiple Lumos detected");

    const auto devices = MocLumoDeviceInfo::GetLumoInfoList();
    ASSERT_EQ(devices->size(), 2u);
    // Each listed device is looked up by its simulator's identifier text, not by position. Its
    // port and by-path location must then belong to that same simulator.
    for (const auto& [sim, options] : {std::pair{simA, a}, std::pair{simB, b}}) {
        const std::string idText = options.identity.IdText();
        const auto found = std::find_if(devices->begin(), devices->end(),
                                        [&](const auto& device) { return device.idText == idText; });
        ASSERT_NE(found, devices->end()) << idText;
        EXPECT_EQ(found->port, deviceRoot + "/dev/ttyACM" + std::to_string(options.ttyIndex));
        EXPECT_EQ(found->location, fs::path(sim->ByPathPath()).filename().string());
    }
}

INSTANTIATE_TEST_SUITE_P(CameraOrder, EnumerationTwo,
                         ::testing::Values(CameraOrderCase{"SameAsPorts", 0, 1}, CameraOrderCase{"Reversed", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// After identification the simulator's record is cleared. Two more scans must then write nothing
// at all to the port, while the status stays OneDetected.
TEST_F(Enumeration, AnIdentifiedPortIsNotProbedAgain)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x3333ull, 0));
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
    // At least one ping was received during detection, so an empty record later shows the absence
    // of a probe, not of a recorder.
    EXPECT_GE(sim->CountOf(lumosim::kPing), 1u);
    sim->ClearRecord();
    MocLumoDeviceInfo::ScanDeviceProc();
    MocLumoDeviceInfo::ScanDeviceProc();
    EXPECT_EQ(MocLumoDeviceInfo::GetStatus(), MocLumoDeviceInfo::OneDetected);
    EXPECT_TRUE(sim->RawReceived().empty());
}

// The first scan after the plug logs only the change, and the second logs it stable. With cameras
// and audio matching, the video sub-system is not reset.
TEST_F(Enumeration, PlugEventIsLoggedAsChangeThenStable)
{
    StartSim(SimOptions(0x4444ull, 0));
    MocLumoDeviceInfo::ScanDeviceProc();
    EXPECT_TRUE(LogHas("Lumo device was changed (1,1,1)"));
    MocLumoDeviceInfo::ScanDeviceProc();
    EXPECT_TRUE(LogHas("Lumo device was changed and stable"));
    EXPECT_TRUE(LogHas("Lumo audio/video devices match"));
    EXPECT_FALSE(LogHas("The video sub-system was reset"));
}

TEST_F(Enumeration, SettledMismatchResetsAudioAndCameraLayers)
{
    // SDL's audio sub-system is started here and quit at the end, so the test leaves SDL as it
    // found it.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    lumosim::Options options = SimOptions(0x5555ull, 0);
    options.av.audio = false;
    StartSim(options);
    MocLumoDeviceInfo::ScanDeviceProc(); // changed
    // Audio is withheld, so once stable the port and device listings disagree: both the audio and
    // video resets are logged and nothing is detected.
    MocLumoDeviceInfo::ScanDeviceProc(); // stable, lists disagree: reset
    EXPECT_TRUE(LogHas("Lumo device was changed and stable"));
    EXPECT_TRUE(LogHas("Audio device(s) changed, the sub-system was reset. timespan: "));
    EXPECT_TRUE(LogHas("The video sub-system was reset, timespan: "));
    EXPECT_EQ(MocLumoDeviceInfo::GetStatus(), MocLumoDeviceInfo::NotDetected);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST_F(Enumeration, LossyPortIsProbedAgainWithMorePacing)
{
    // Long frames arrive damaged below a pacing of 1250 while pings echo:
    // each failed probe saw frames start but not finish.
    lumosim::Options options = SimOptions(0x6666ull, 0);
    // Long frames are damaged at any pacing below 1250. The probes therefore fail until the port's
    // stored pacing reaches 1250.
    options.faults.lossyBelowFactor = 1250;
    options.faults.echoPing = true;
    StartSim(options);
    const std::string port = deviceRoot + "/dev/ttyACM0";
    // Each failed probe raises the stored pacing by 250. After scans 1, 2 and 3 it reads 750, 1000
    // and 1250, still with nothing detected. The fourth probe runs at 1250, which is not lossy, so
    // it succeeds.
    const uint32_t expected[] = {750, 1000, 1250};
    for (uint32_t pacing : expected) {
        MocLumoDeviceInfo::ScanDeviceProc();
        EXPECT_EQ(MocLumoUtils::GetPortPacing(port), pacing);
        EXPECT_EQ(MocLumoDeviceInfo::GetStatus(), MocLumoDeviceInfo::NotDetected);
    }
    MocLumoDeviceInfo::ScanDeviceProc();
    EXPECT_EQ(MocLumoDeviceInfo::GetStatus(), MocLumoDeviceInfo::OneDetected);
    // A failed probe here ends in the 1500 ms wait for the device information, and that timeout is
    // logged.
    EXPECT_TRUE(LogHas("Timed out (1500 ms) while waiting information from lumo."));
}

TEST_F(Enumeration, DeviceInformationTooShortForTheUidIdentifiesNothing)
{
    lumosim::Options options = SimOptions(0x8888ull, 0);
    options.identity.infoSize = 11; // the uid would end at byte 12
    lumosim::Simulator* sim = StartSim(options);
    // The size-mismatch message only appears at Debug level on the comm-port log. The level is put
    // back to Info right after the two scans.
    MocLog::mCommPortLog->SetLevel(MotLogger::Level::Debug);
    MocLumoDeviceInfo::ScanDeviceProc();
    MocLumoDeviceInfo::ScanDeviceProc();
    MocLog::mCommPortLog->SetLevel(MotLogger::Level::Info);
    EXPECT_TRUE(MocLumoDeviceInfo::GetLumoInfoList()->empty());
    EXPECT_TRUE(LogHas("PortDetection: Sizes mismatch for LumoInfo, continue..."));
    // Twelve bytes are enough.
    lumosim::Identity identity = sim->GetIdentity();
    identity.infoSize = 12;
    sim->SetIdentity(identity);
    EXPECT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
}

TEST_F(Enumeration, IsLumoExistMatchesTheListedCameras)
{
    // An empty id matches nothing even before any simulator exists.
    EXPECT_FALSE(MocLumoDeviceInfo::IsLumoExist(""));
    StartSim(SimOptions(0x7777ull, 0));
    const std::string idText = IdTextOf(0x7777ull);
    // No scan runs in this test: IsLumoExist answers from the current listings alone. A
    // neighbouring uid's identifier must not match.
    EXPECT_TRUE(MocLumoDeviceInfo::IsLumoExist(idText));
    EXPECT_FALSE(MocLumoDeviceInfo::IsLumoExist(IdTextOf(0x7778ull)));
    // Sim() is the one simulator started above. After Unplug its camera no longer counts.
    simRoot.Sim()->Unplug();
    EXPECT_FALSE(MocLumoDeviceInfo::IsLumoExist(idText));
}

// ---------------------------------------------------------------- candidates

void Link(const fs::path& at, const std::string& target)
{
    // Parent folders are made first. The target is relative to the link's own folder, as in a real
    // /dev or /sys tree. create_symlink throws if the link already exists.
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

void Write(const fs::path& at, const std::string& text)
{
    fs::create_directories(at.parent_path());
    // Values get a trailing newline, as sysfs attribute files have.
    std::ofstream(at) << text << "\n";
}

TEST_F(Enumeration, OnlyMakersBridgesAreCandidates)
{
    // The tree is hand-built with no simulator: a CH340 with ids 1a86:7523 and an FTDI bridge
    // under sysfs, plus three by-id names. Only the CH340 and the well-formed maker name may come
    // back as candidates.
    const fs::path r(deviceRoot);
    // CH340 with the right ids, and an FTDI bridge.
    Write(r / "sys/devices/usb1/1-3/idVendor", "1a86");
    Write(r / "sys/devices/usb1/1-3/idProduct", "7523");
    fs::create_directories(r / "sys/devices/usb1/1-3/1-3:1.0/ttyUSB3");
    Link(r / "sys/bus/usb-serial/devices/ttyUSB3", "../../../devices/usb1/1-3/1-3:1.0/ttyUSB3");
    Write(r / "sys/devices/usb1/1-4/idVendor", "0403");
    Write(r / "sys/devices/usb1/1-4/idProduct", "6001");
    fs::create_directories(r / "sys/devices/usb1/1-4/1-4:1.0/ttyUSB4");
    Link(r / "sys/bus/usb-serial/devices/ttyUSB4", "../../../devices/usb1/1-4/1-4:1.0/ttyUSB4");
    // CH343 by-id names: ours, another maker's, ours in a bad form.
    Link(r / "dev/serial/by-id/usb-Morvalen_Lumo_Serial_ABCDEFG12-if00", "../../ttyACM7");
    // The by-path link points at the same tty as the good by-id name, and its name becomes that
    // candidate's location.
    Link(r / "dev/serial/by-path/pci-0000:00:14.0-usb-0:7:1.0", "../../ttyACM7");
    Link(r / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "../../ttyUSB9");
    Link(r / "dev/serial/by-id/usb-Morvalen_Lumo_Serial_abc-if00", "../../ttyACM8");

    const auto candidates = MocRawUsbDevice::ScanCh34x();
    // Sysfs candidates come first, then by-id candidates, as the index checks below require.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].port, deviceRoot + "/dev/ttyUSB3");
    EXPECT_EQ(candidates[0].location, "1-3");
    EXPECT_EQ(candidates[1].port, deviceRoot + "/dev/ttyACM7");
    EXPECT_EQ(candidates[1].serialId, "ABCDEFG12");
    EXPECT_EQ(candidates[1].location, "pci-0000:00:14.0-usb-0:7:1.0");
    // The badly formed maker name is logged exactly once. The FTDI names are ignored without being
    // mentioned.
    EXPECT_EQ(LogCount("Invalid device-id format for CH343: usb-Morvalen_Lumo_Serial_abc-if00"), 1u);
    EXPECT_FALSE(LogHas("FTDI"));
}

struct NameCase {
    const char* name;
    bool valid;
    const char* serialId;
};

class Ch343Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Ch343Names, SerialIdentifierForm)
{
    std::string serialId;
    EXPECT_EQ(MocRawUsbDevice::ParseCh343Name(GetParam().name, serialId), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(serialId, GetParam().serialId);
    }
}

// Taken together, these cases accept 9 or 10 uppercase letters or digits between the maker prefix
// and "-if00". They reject 8 or 11 characters, a lowercase letter, a missing "-if00" or another
// prefix.
INSTANTIATE_TEST_SUITE_P(Names, Ch343Names,
                         ::testing::Values(NameCase{"usb-Morvalen_Lumo_Serial_ABCDEFG12-if00", true, "ABCDEFG12"},
                                           NameCase{"usb-Morvalen_Lumo_Serial_ABCDEFGXYZ-if00", true, "ABCDEFGXYZ"},
                                           NameCase{"usb-Morvalen_Lumo_Serial_ABCDEFG1-if00", false, ""},
                                           NameCase{"usb-Morvalen_Lumo_Serial_ABCDEFG1234-if00", false, ""},
                                           NameCase{"usb-Morvalen_Lumo_Serial_ABCDEf012-if00", false, ""},
                                           NameCase{"usb-Morvalen_Lumo_Serial_ABCDEFG12", false, ""},
                                           NameCase{"usb-Other_Serial_ABCDEFG12-if00", false, ""}));

// ---------------------------------------------------------------- selection

struct SelectCase {
    const char* name;
    int devices;
    const char* lumoId;
    const char* switchId;
    bool switcher;
    bool found;
    const char* chosen;
};

// This is not a device test: it builds lists by hand. Settings are reset before and after, so one
// case's keys never reach the next.
class SelectedLumo : public ::testing::TestWithParam<SelectCase> {
protected:
    void SetUp() override { MocSettings::ResetToDefaults(); }
    void TearDown() override { MocSettings::ResetToDefaults(); }
};

TEST_P(SelectedLumo, ChoosesByTheSettingsKey)
{
    const SelectCase& c = GetParam();
    std::vector<MocLumoDeviceInfo::LumoInfo> list;
    for (int i = 0; i < c.devices; ++i) {
        MocLumoDeviceInfo::LumoInfo info;
        // Device i gets "0000000" plus the letter 'A'+i plus "19", so three devices are
        // 0000000A19, 0000000B19 and 0000000C19.
        info.idText = std::string("0000000") + static_cast<char>('A' + i) + "19";
        list.push_back(info);
    }
    auto& settings = MocSettings::Get();
    settings.lumo.lumoId = c.lumoId;
    settings.lumo.switchId = c.switchId;
    settings.toolbar.showDeviceSwitcher = c.switcher;
    std::string chosen;
    // The callback runs only for the chosen device, so chosen stays empty whenever nothing is
    // found.
    const bool found = MocLumoDeviceInfo::GetSelectedLumo(
        list, [&](const MocLumoDeviceInfo::LumoInfo& info) { chosen = info.idText; });
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(chosen, c.chosen);
}

// One device is chosen without any key, but two need one. lumoId picks by idText. switchId wins
// only while the toolbar switcher is shown, and an empty switchId falls back to lumoId. A key
// matching no listed device chooses nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, SelectedLumo,
    ::testing::Values(SelectCase{"NoDevice", 0, "", "", false, false, ""},
                      SelectCase{"OnlyOne", 1, "", "", false, true, "0000000A19"},
                      SelectCase{"TwoWithoutKey", 2, "", "", false, false, ""},
                      SelectCase{"TwoByLumoId", 2, "0000000B19", "", false, true, "0000000B19"},
                      SelectCase{"SwitchIdWithSwitcher", 2, "0000000A19", "0000000B19", true, true, "0000000B19"},
                      SelectCase{"SwitchIdWithoutSwitcher", 2, "0000000A19", "0000000B19", false, true, "0000000A19"},
                      SelectCase{"EmptySwitchIdFallsBack", 2, "0000000B19", "", true, true, "0000000B19"},
                      SelectCase{"UnknownKey", 3, "0000000F19", "", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BracedString, LastPairOfParentheses)
{
    // The last pair of parentheses wins: in the second string that is "00FF", not "x". Text
    // without parentheses gives an empty string.
    EXPECT_EQ(MocUtils::String::GetLastBracedString("Lumo (1A2B3C4D19)"), "1A2B3C4D19");
    EXPECT_EQ(MocUtils::String::GetLastBracedString("USB (x) Lumo (00FF) Analog Stereo"), "00FF");
    EXPECT_EQ(MocUtils::String::GetLastBracedString("no parentheses"), "");
}

TEST(ProbeHash, Fnv1PublishedCheckValues)
{
    // FNV-1 32-bit check values from the algorithm's published test suite.
    EXPECT_EQ(MocLumoUtils::Fnv1(reinterpret_cast<const uint8_t*>(""), 0), 0x811C9DC5u);
    EXPECT_EQ(MocLumoUtils::Fnv1(reinterpret_cast<const uint8_t*>("a"), 1), 0x050C5D7Eu);
    EXPECT_EQ(MocLumoUtils::Fnv1(reinterpret_cast<const uint8_t*>("foobar"), 6), 0x31F0B262u);
}

} // namespace

// Someone else's board on a generic CH340 (no Lumo camera or audio device):
// probed once per appearance, not every scan, and left with its modem lines
// as they are when the probe closes it.
TEST_F(Enumeration, AnUnidentifiedGenericPortIsProbedOncePerAppearance)
{
    // A silent generic CH340 with no camera, audio or HID device is listed as a comm device before
    // any scan. It is still opened by exactly one probe across three scans.
    lumosim::Options options = SimOptions(0x9999ull, 0);
    options.kind = lumosim::PortKind::Ch340Sysfs;
    options.faults.silent = true;
    options.av.camera = false;
    options.av.audio = false;
    options.av.hid = false;
    lumosim::Simulator* sim = StartSim(options);
    ASSERT_EQ(MocLumoDeviceInfo::GetLumoCommDevices().size(), 1u);

    for (int scan = 0; scan < 3; ++scan) {
        MocLumoDeviceInfo::ScanDeviceProc();
    }
    EXPECT_EQ(sim->CountOf(lumosim::kTxFrameFactor), 1u); // one probe opened it
    EXPECT_EQ(MocLumoDeviceInfo::GetStatus(), MocLumoDeviceInfo::NotDetected);
    {
        // The slave side is opened non-blocking and without becoming the controlling terminal,
        // only to read the line settings the probe left.
        const int fd = ::open(sim->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(tio.c_cflag & HUPCL, 0u); // closing the probe did not drop DTR
        ::close(fd);
    }

    // Gone and back: a new appearance, probed once more.
    sim->Unplug();
    // One scan with the port gone lets enumeration see it disappear. Otherwise the replug would
    // not count as a new appearance.
    MocLumoDeviceInfo::ScanDeviceProc();
    std::string error;
    ASSERT_TRUE(sim->Replug(&error)) << error;
    for (int scan = 0; scan < 3; ++scan) {
        MocLumoDeviceInfo::ScanDeviceProc();
    }
    // The second appearance adds exactly one more probe.
    EXPECT_EQ(sim->CountOf(lumosim::kTxFrameFactor), 2u);
}

// A Lumo whose port did not answer its first probe (not ready yet) is asked
// again while its camera and audio device are listed unclaimed.
TEST_F(Enumeration, AGenericPortIsAskedAgainWhileALumoCameraIsUnclaimed)
{
    // This is the same silent CH340 as above, but with the simulator's default camera and audio
    // present. Those unclaimed devices are what allow it to be probed again.
    lumosim::Options options = SimOptions(0xAAAAull, 0);
    options.kind = lumosim::PortKind::Ch340Sysfs;
    options.faults.silent = true;
    lumosim::Simulator* sim = StartSim(options);
    MocLumoDeviceInfo::ScanDeviceProc();
    EXPECT_EQ(sim->CountOf(lumosim::kTxFrameFactor), 1u);
    // Silence is turned off on the running simulator. The next probe is then answered.
    lumosim::Faults faults = sim->GetFaults();
    faults.silent = false;
    sim->SetFaults(faults);
    EXPECT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
    // Exactly one extra probe was needed to identify it, two in total.
    EXPECT_EQ(sim->CountOf(lumosim::kTxFrameFactor), 2u);
}

// A device that sends more than the probe's buffer before its answer: the
// probe takes in only what fits and parses in between, so the answer is
// found instead of being dropped with the overflow.
TEST_F(Enumeration, AProbeFloodedWithNoiseStillFindsTheAnswer)
{
    lumosim::Options options = SimOptions(0xBBBBull, 0);
    // 1500 bytes of noise come before every frame, and the probe must still find the answer within
    // two scans.
    options.faults.garbageBytes = 1500; // before every frame
    StartSim(options);
    EXPECT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
}
