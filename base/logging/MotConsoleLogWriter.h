#pragma once
// Writes each line to standard output in one fwrite, relying on the stream's
// own lock to keep lines whole, and flushes after every line.

#include "MotLogWriterI.h"

#include <cstdio>

class MOT_EXPORT MotConsoleLogWriter : public MotLogWriterI {
public:
    MotConsoleLogWriter();

    bool Init(unsigned long maxSize, const std::string& dir, const std::string& prefix, const std::string& ext,
              unsigned long maxFiles) override;
    bool Write(const char* data, unsigned long length) override;
    bool Flush() override;

    bool mAutoFlush = true;
    FILE* mStream;
};
