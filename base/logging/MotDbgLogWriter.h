#pragma once
// The debug output: standard output, flushed after every line.

#include "MotLogWriterI.h"

class MOT_EXPORT MotDbgLogWriter : public MotLogWriterI {
public:
    bool Init(unsigned long maxSize, const std::string& dir, const std::string& prefix, const std::string& ext,
              unsigned long maxFiles) override;
    bool Write(const char* data, unsigned long length) override;
    bool Flush() override;
};
