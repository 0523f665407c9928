#pragma once
// Helpers shared by the logging tests: directory listings and the log line
// layout, with the shared temporary folder, file and standard-output helpers.

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace logtest {

using test_support::ReadFile;
using test_support::StdoutCapture;
using test_support::TempDir;
using test_support::WriteFile;

// The log text of a file: everything before the first zero byte.
inline std::string TextOf(const std::string& bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}

inline std::set<std::string> ListDir(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// One log line taken apart, checked character by character against the layout
// "YYYY/MM/DD hh:mm:ss.uuuuuu <index in 8 columns> [TAG] name: message\n".
struct LogLine {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
    unsigned long threadIndex = 0;
    std::string indexField; // the 8 columns as written
    std::string tag;
    std::string rest; // "name: message", without the newline
};

inline bool ParseLogLine(const std::string& line, LogLine& out)
{
    static const std::string stamp = "0000/00/00 00:00:00.000000 "; // 0: a decimal digit
    constexpr size_t indexAt = 27, tagAt = 36, restAt = 42;
    if (line.size() < restAt + 1 || line.back() != '\n' || line.find('\n') != line.size() - 1)
        return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (stamp[i] == '0' ? !digit : line[i] != stamp[i])
            return false;
    }
    // Right-aligned lowercase hexadecimal: spaces, then at least one digit.
    out.indexField = line.substr(indexAt, 8);
    const size_t first = out.indexField.find_first_not_of(' ');
    if (first == std::string::npos || out.indexField.find_first_not_of("0123456789abcdef", first) != std::string::npos)
        return false;
    if (line[tagAt - 1] != ' ' || line[tagAt] != '[' || line[tagAt + 4] != ']' || line[tagAt + 5] != ' ')
        return false;
    for (size_t i = tagAt + 1; i < tagAt + 4; ++i)
        if (!isupper(static_cast<unsigned char>(line[i])))
            return false;
    auto number = [&](size_t at, size_t length) { return std::stoi(line.substr(at, length)); };
    out.year = number(0, 4);
    out.month = number(5, 2);
    out.day = number(8, 2);
    out.hour = number(11, 2);
    out.minute = number(14, 2);
    out.second = number(17, 2);
    out.micros = number(20, 6);
    out.threadIndex = std::stoul(out.indexField.substr(first), nullptr, 16);
    out.tag = line.substr(tagAt + 1, 3);
    out.rest = line.substr(restAt, line.size() - restAt - 1);
    return true;
}

// Splits text into lines, each with its newline; a last piece without one is kept as it is.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        stop = stop == std::string::npos ? text.size() : stop + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// "TAG rest" of every line of text; a line that does not have the layout gives "BAD: <line>".
inline std::vector<std::string> TagsAndRest(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(text)) {
        LogLine parsed;
        out.push_back(ParseLogLine(line, parsed) ? parsed.tag + " " + parsed.rest : "BAD: " + line);
    }
    return out;
}

} // namespace logtest
