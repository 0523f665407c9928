/*
 * Debug writer: each line goes to standard output and is flushed at once, so Init and Flush have
 * nothing to do.
 */
#include "MotDbgLogWriter.h"

#include <cstdio>

bool MotDbgLogWriter::Init(unsigned long, const std::string&, const std::string&, const std::string&, unsigned long)
{
    return true;
}

bool MotDbgLogWriter::Write(const char* data, unsigned long length)
{
    if (fwrite(data, 1, length, stdout) != length)
        return false;
    return fflush(stdout) == 0;
}

bool MotDbgLogWriter::Flush()
{
    return true;
}
