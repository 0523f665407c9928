// A plug-in whose CreateInstance makes no recorder, for the loader's failure
// text.
class MotAvRecorderI;

extern "C" __attribute__((visibility("default"))) MotAvRecorderI* CreateInstance()
{
    return nullptr;
}
