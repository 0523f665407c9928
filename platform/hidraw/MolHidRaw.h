#pragma once
// Raw HID devices: feature reports to and from one device node. The real
// back end uses the kernel's hidraw ioctls (HIDIOCGRAWINFO, HIDIOCSFEATURE,
// HIDIOCGFEATURE); with a device root (deviceroot/MolDeviceRoot.h) the nodes
// under <root>/dev are the simulated Lumo's HID endpoints, spoken to over a
// socket with the same three requests. The listing is the same for both.
//
// Threads: one object per caller; no shared state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// The system calls of the real back end, replaceable by tests.
struct MolHidRawSys {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* argument);

    static const MolHidRawSys& Kernel();
};

class MolHidRawI {
public:
    virtual ~MolHidRawI() = default;
    // Opens the node for reading and writing, non-blocking. 0 or -errno.
    virtual int Open(const std::string& node) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The bus the device sits on (BUS_USB = 3 from linux/input.h). 0 or -errno.
    virtual int GetBusType(uint32_t& busType) = 0;
    // Sends a feature report; data[0] is the report id. Bytes taken or -errno.
    virtual int SetFeature(const uint8_t* data, size_t length) = 0;
    // Reads a feature report into data (data[0] holds the report id on
    // entry and on return). Bytes read or -errno.
    virtual int GetFeature(uint8_t* data, size_t length) = 0;
};

class MolHidRawDevice : public MolHidRawI {
public:
    explicit MolHidRawDevice(const MolHidRawSys& sys = MolHidRawSys::Kernel());
    ~MolHidRawDevice() override;
    int Open(const std::string& node) override;
    void Close() override;
    bool IsOpen() const override;
    int GetBusType(uint32_t& busType) override;
    int SetFeature(const uint8_t* data, size_t length) override;
    int GetFeature(uint8_t* data, size_t length) override;

private:
    int Xioctl(unsigned long request, void* argument);
    const MolHidRawSys& mSys;
    int mFd = -1;
};

class MolSimHidRaw : public MolHidRawI {
public:
    ~MolSimHidRaw() override;
    int Open(const std::string& node) override;
    void Close() override;
    bool IsOpen() const override;
    int GetBusType(uint32_t& busType) override;
    int SetFeature(const uint8_t* data, size_t length) override;
    int GetFeature(uint8_t* data, size_t length) override;

private:
    int Exchange(void* request, void* answer);
    int mFd = -1;
};

namespace MolHidRaw {

// The names of the entries of <root>/dev that begin with "hidraw", in
// directory order, and the full node path for such a name.
std::vector<std::string> ListNodes();
std::string NodePath(const std::string& name);
// A hidraw device, or the simulated endpoint's client with a device root.
std::unique_ptr<MolHidRawI> Create();

} // namespace MolHidRaw
