/*
 * Chooses the audio backend by whether the device root is simulated. Recording devices and sources
 * come from the simulated socket list or from SDL, while playback always goes through SDL.
 */
#include "audio/MolAudio.h"

#include "audio/MolAudioSdl.h"
#include "audio/MolSimAudioSource.h"
#include "deviceroot/MolDeviceRoot.h"

#include <SDL.h>

namespace MolAudio {

std::vector<std::string> ListRecordingDevices()
{
    std::vector<std::string> names;
    if (MolDeviceRoot::IsSimulated()) {
        for (const auto& entry : MolSimAudioSource::List()) {
            names.push_back(entry.name);
        }
        return names;
    }
    // Without an initialised audio subsystem SDL cannot list devices, so the list comes back empty
    // rather than as an error. A negative count from SDL also leaves it empty.
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        return names;
    }
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name != nullptr) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::unique_ptr<MolAudioSourceI> CreateSource()
{
    if (MolDeviceRoot::IsSimulated()) {
        return std::make_unique<MolSimAudioSource>();
    }
    return std::make_unique<MolSdlAudioSource>();
}

std::unique_ptr<MolAudioSinkI> CreateSink()
{
    return std::make_unique<MolSdlAudioSink>();
}

bool ResetSubsystem(std::string& error)
{
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

} // namespace MolAudio
