// Mutated .ufw files through the validation: no crash, and never more memory
// than the input holds (the header's size is not trusted).
#include "MocFirmwareImage.h"
#include "MocLog.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    MocLog::Initialize("", "", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    MoUf2::Firmware fw;
    const std::string error = MocFirmware::ReadAndValidate(in, 1, 25, fw);
    if (error.empty() && fw.data.size() + sizeof(MoFirmwareInfo) > size)
        __builtin_trap();
    // The same bytes as an embedded record announcing their own size.
    MocFirmware::EmbeddedData record{static_cast<uint32_t>(size), static_cast<uint32_t>(size), data};
    std::vector<uint8_t> out;
    MocFirmware::UnzipEmbeddedFirmware(record, out);
    return 0;
}
