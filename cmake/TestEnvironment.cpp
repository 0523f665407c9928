// Linked into every test binary: headless SDL drivers unless the caller chose
// others, and the source and build folders for tests that need fixtures.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
        setenv("LUMO_SOURCE_DIR", LUMO_SOURCE_DIR, 0);
        setenv("LUMO_BINARY_DIR", LUMO_BINARY_DIR, 0);
    }
};

const TestEnvironment s_environment;

} // namespace
