#include "MocVirtualCommPortI.h"

namespace {

// Stands in until the pseudo-terminal work arrives: it never opens.
class MolVirtualCommPort final : public MocVirtualCommPortI {
public:
    bool Open() override { return false; }
    void Close() override {}
    bool IsOpened() const override { return false; }
};

} // namespace

std::unique_ptr<MocVirtualCommPortI> MocVirtualCommPortI::CreateInstance()
{
    return std::make_unique<MolVirtualCommPort>();
}
