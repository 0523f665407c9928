#pragma once
// The virtual serial port: a pseudo-terminal on the host that reaches the
// target's serial port through the link.

#include <memory>
#include <string>

class MocVirtualCommPortI {
public:
    virtual ~MocVirtualCommPortI() = default;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpened() const = 0;
    virtual std::string GetDevice() const { return {}; }

    static std::unique_ptr<MocVirtualCommPortI> CreateInstance();
};
