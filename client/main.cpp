/*
 * Parses the command line, then runs the application and returns its exit code.
 */
#include "MocApplication.h"

int main(int argc, char** argv)
{
    MocApplication::ParseCommandLineArguments(argc, argv);
    return MocApplication::Run();
}
