/*
 * Keeps one log folder for the whole process, made by the first Start; later calls only report
 * whether that first start worked, and Text reads the log file back.
 */
#include "ProcessLog.h"

#include "MocLog.h"
#include "TestSupport.h"

#include <filesystem>
#include <memory>

namespace test_support {

namespace {

// Removed when the process ends (static destruction).
std::unique_ptr<TempDir> s_dir;
std::string s_file;

} // namespace

bool ProcessLog::Start(const std::string& name)
{
    // Repeat calls never initialize again; an empty s_file means the first attempt failed.
    if (s_dir)
        return !s_file.empty();
    s_dir = std::make_unique<TempDir>(name);
    if (s_dir->Path().empty() || !MocLog::Initialize(s_dir->Path(), name, ".log"))
        return false;
    s_file = s_dir->File(name + ".log");
    return true;
}

const std::string& ProcessLog::Dir()
{
    static const std::string none;
    return s_dir ? s_dir->Path() : none;
}

std::string ProcessLog::Text()
{
    return s_file.empty() ? std::string() : LogFileText(s_file);
}

} // namespace test_support
