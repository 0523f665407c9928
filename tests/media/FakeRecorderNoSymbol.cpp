// A plug-in file without the CreateInstance export, for the loader's failure
// text.
extern "C" __attribute__((visibility("default"))) int NotTheRecorder()
{
    return 1;
}
