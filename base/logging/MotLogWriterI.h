#pragma once
// The output every log line of the process goes to. One static instance of
// each writer exists; MotLogManager's type selects the one that receives lines.

#include "MotLogger.h"

#include <string>

class MOT_EXPORT MotLogWriterI {
public:
    virtual ~MotLogWriterI() = default;

    // maxSize is the byte length of the live file (file writer only), maxFiles
    // the most files the log may keep in dir. Writers that need neither ignore them.
    virtual bool Init(unsigned long maxSize, const std::string& dir, const std::string& prefix, const std::string& ext,
                      unsigned long maxFiles) = 0;
    // Writes one whole line; any thread, concurrently.
    virtual bool Write(const char* data, unsigned long length) = 0;
    virtual bool Flush() = 0;
};
