#pragma once
// Loading a plug-in library that exports "CreateInstance", which returns the
// implementation of interface T (a MotRefObject with a count of 1).
//
// Ownership: a MotExtensionLib is made only by Load and always held by a
// shared pointer; its destructor releases the implementation first and then
// closes the library, so no code of the library runs after the close.
// Threads: Load and the destructor on the main thread.

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <string>

class MotDynlibLoader {
public:
    virtual ~MotDynlibLoader()
    {
        if (handle)
            dlclose(handle);
    }
    void* handle = nullptr;
};

template <typename T>
class MotExtensionLib : public MotDynlibLoader {
public:
    ~MotExtensionLib() override
    {
        if (impl)
            impl->Release();
        impl = nullptr;
    }

    // Empty on failure, after onError got the reason.
    static std::shared_ptr<MotExtensionLib<T>> Load(const char* path, const std::function<void(std::string)>& onError)
    {
        std::shared_ptr<MotExtensionLib<T>> lib(new MotExtensionLib<T>());
        const std::string name = path ? path : "";
        auto fail = [&](const std::string& message) {
            if (onError)
                onError(message);
            return std::shared_ptr<MotExtensionLib<T>>();
        };
        // RTLD_NODELETE: the recorder's FFmpeg and x264 keep process-wide
        // state (thread-local data, one-time tables) that is not torn down
        // when the library is closed; the code stays mapped so nothing ever
        // points into an unmapped library.
        lib->handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NODELETE);
        if (!lib->handle) {
            const char* error = dlerror();
            return fail("The library '" + name + "' failed to load, error: " + (error ? error : ""));
        }
        using CreateFn = T* (*)();
        auto create = reinterpret_cast<CreateFn>(dlsym(lib->handle, "CreateInstance"));
        if (!create)
            return fail("The library '" + name + "' has no function: CreateInstance");
        lib->impl = create();
        if (!lib->impl)
            return fail("The library '" + name + "' failed to create implementation");
        return lib;
    }

    T* impl = nullptr;

private:
    MotExtensionLib() = default;
};
