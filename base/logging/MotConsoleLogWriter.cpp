/*
 * Console writer: copies each line to mStream, standard output from construction; Init accepts any
 * settings.
 */
#include "MotConsoleLogWriter.h"

MotConsoleLogWriter::MotConsoleLogWriter() : mStream(stdout) {}

bool MotConsoleLogWriter::Init(unsigned long, const std::string&, const std::string&, const std::string&, unsigned long)
{
    return true;
}

bool MotConsoleLogWriter::Write(const char* data, unsigned long length)
{
    if (fwrite(data, 1, length, mStream) != length)
        return false;
    // With mAutoFlush cleared, success means only that fwrite took every byte.
    return mAutoFlush ? fflush(mStream) == 0 : true;
}

bool MotConsoleLogWriter::Flush()
{
    return fflush(mStream) == 0;
}
