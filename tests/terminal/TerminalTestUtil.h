#pragma once
// Helpers shared by the terminal suites.

#include "terminal/Terminal.h"

#include <memory>
#include <string>
#include <vector>

namespace terminal::testing {

// A terminal of the given size with margins covering the whole grid.
inline std::unique_ptr<Terminal> MakeTerminal(uint32_t columns, uint32_t rows)
{
    auto t = std::make_unique<Terminal>();
    t->resize(columns, rows);
    t->DECSTBM(0, 0);
    t->DECSLRM(0, 0);
    return t;
}

inline void Feed(Terminal& t, const std::string& bytes)
{
    t.write(bytes.data(), long(bytes.size()));
}

// The grid's rows with trailing blanks removed.
inline std::vector<std::string> Rows(const Terminal& t)
{
    std::vector<std::string> rows;
    for (uint32_t r = 1; r <= t.screen().height; ++r) {
        std::string text = t.screen().rowText(r);
        text.erase(text.find_last_not_of(' ') + 1);
        rows.push_back(text);
    }
    return rows;
}

inline std::string ReadAll(Terminal& t)
{
    std::string out;
    uint8_t buffer[64];
    while (size_t n = t.read(buffer, sizeof buffer))
        out.append(reinterpret_cast<const char*>(buffer), n);
    return out;
}

} // namespace terminal::testing
