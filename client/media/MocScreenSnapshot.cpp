#include "MocScreenSnapshot.h"

#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocNotifications.h"
#include "MocSettings.h"
#include "MocUtilsString.h"
#include "MocVideoCaptureI.h"

#include "imgui.h"
#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One screenshot from its frame to its file.
struct Job {
    uint64_t request = 0;
    std::string file; // explicit file; empty: named from the settings
    // The settings as they were when the screenshot was armed (main thread).
    std::string prefix;
    std::string folder;
    bool seqNo = false;
    // The raw frame, copied on the capture thread.
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    int pitch = 0;
    uint32_t format = 0;
};

MocScreenSnapshot::Hooks s_hooks; // under s_hooksMutex
std::mutex s_hooksMutex;

// The registration of the frame consumer (0 = none) and the busy flag: the
// main thread arms, the capture thread takes the frame, the worker clears.
std::atomic<int> s_consumerId{0};
std::atomic<bool> s_isBusy{false};
// Held while an id is registered and stored, and while it is removed.
std::mutex s_armMutex;

// The job being armed: written by the main thread before registering, read
// by the capture thread once the busy flag is taken.
std::mutex s_jobMutex;
Job s_armed;

// Outcomes by request number (main thread reads, worker writes).
std::mutex s_outcomeMutex;
std::map<uint64_t, MocScreenSnapshot::Outcome> s_outcomes;
uint64_t s_nextRequest = 0; // main thread

// "screenshots.nextSeqNo" is taken by the worker and maybe given back.
std::mutex s_counterMutex;

void SetOutcome(uint64_t request, const MocScreenSnapshot::Outcome& outcome)
{
    if (request == 0)
        return;
    std::lock_guard lock(s_outcomeMutex);
    s_outcomes[request] = outcome;
}

void Announce(ImGuiToastType type, const std::string& text)
{
    // The text is data, never a format.
    ImGui::InsertNotification(ImGuiToast(type, MocScreenSnapshot::kToastMs, "%s", text.c_str()));
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Asks "Confirm Overwrite" through the hook and waits (worker thread) for the
// answer; closing the dialog without a button is a No.
bool AskOverwrite(const std::string& path)
{
    MocScreenSnapshot::Hooks hooks;
    {
        std::lock_guard lock(s_hooksMutex);
        hooks = s_hooks;
    }
    if (!hooks.createDialog)
        return false;
    // 0 open, 1 yes, 2 no; shared with the dialog, which may outlive the wait.
    auto answer = std::make_shared<std::atomic<int>>(0);
    const std::string text = path + "\nalrady exists. Are you sure to overwrite it?\n\nYou can change the folder or "
                                    "prefix in Settings > Folders to avoid.";
    hooks.createDialog(
        "Confirm Overwrite",
        [answer, text](bool) {
            ImGui::TextUnformatted(text.c_str());
            ImGui::NewLine();
            ImGui::Separator();
            if (ImGui::Button(" Yes ")) {
                answer->store(1);
                return false;
            }
            ImGui::SameLine();
            if (ImGui::Button("  No  ")) {
                answer->store(2);
                return false;
            }
            return true;
        },
        [answer] {
            int open = 0;
            answer->compare_exchange_strong(open, 2);
        });
    while (answer->load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return answer->load() == 1;
}

void SaveToDisk(std::unique_ptr<Job> job)
{
    // 1. The registration goes (the capture thread could not remove it).
    {
        std::lock_guard lock(s_armMutex);
        const int id = s_consumerId.exchange(0);
        if (id != 0) {
            MocLumoDevice::WithVideoCapture([id](MocVideoCaptureI* capture) {
                if (capture)
                    capture->UnRegisterConsumer(id);
            });
        }
    }

    MocScreenSnapshot::Outcome outcome;
    outcome.done = true;
    bool report = true;

    // 2. Full-range RGBA, rows without padding.
    std::vector<uint8_t> rgba(static_cast<size_t>(job->width) * static_cast<size_t>(job->height) * 4);
    SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_JPEG);
    const bool converted = SDL_ConvertPixels(job->width, job->height, job->format, job->bytes.data(), job->pitch,
                                             SDL_PIXELFORMAT_ABGR8888, rgba.data(), job->width * 4) == 0;
    job->bytes.clear();
    job->bytes.shrink_to_fit();
    if (!converted) {
        outcome.message = std::string("Failed to convert pixel format to save screenshot, error: ") + SDL_GetError();
        MocLog::mSystemLog->Error("%s", outcome.message.c_str());
        Announce(ImGuiToastType::Info, outcome.message);
        report = false;
    } else {
        // An opaque picture whatever the converter left in alpha.
        for (size_t i = 3; i < rgba.size(); i += 4)
            rgba[i] = 255;
    }

    if (converted) {
        // 3. The name.
        bool counted = false;
        if (job->file.empty()) {
            std::string postfix;
            if (job->seqNo) {
                std::lock_guard lock(s_counterMutex);
                postfix = MocSettings::Paths::Screenshots::formatSeqNo(true);
                counted = true;
            } else {
                postfix = MocUtils::String::GetCompactDateTimeString();
            }
            outcome.path =
                MocScreenSnapshot::CombinePath(job->folder, MocScreenSnapshot::FileName(job->prefix, postfix));
        } else {
            outcome.path = job->file;
        }

        // 4. An existing file is overwritten only when the user says so.
        if (job->file.empty() && FileExists(outcome.path) && !AskOverwrite(outcome.path)) {
            if (counted) {
                std::lock_guard lock(s_counterMutex);
                --MocSettings::Get().paths.screenshotsNextSeqNo;
            }
            outcome.message = "Skipped saving " + outcome.path;
            Announce(ImGuiToastType::Warning, outcome.message);
            report = false;
        } else {
            // 5. The file.
            std::string detail;
            const int error = MocScreenSnapshot::WritePng(outcome.path, job->width, job->height, rgba.data(), detail);
            if (error != 0) {
                MocLog::mSystemLog->Error("Unable to save screenshot %s error %d (%s)", outcome.path.c_str(), error,
                                          detail.c_str());
                const std::string folder = job->file.empty() ? job->folder : FolderOf(job->file);
                outcome.message = MocScreenSnapshot::ErrorMessage(error, folder);
                Announce(ImGuiToastType::Error, outcome.message);
                report = false;
            } else {
                outcome.saved = true;
                outcome.message = "Screenshot: " + outcome.path;
            }
        }
    }
    if (report)
        Announce(ImGuiToastType::Info, outcome.message);
    MocLog::mApplicationLog->Info("%s", outcome.message.c_str());
    SetOutcome(job->request, outcome);

    // 7. Screenshots stay at least about a second apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(MocScreenSnapshot::kBusyPauseMs));
    s_isBusy = false;
}

// Capture thread, with the capture's lock held: must not call into the
// capture; copies the frame and leaves the rest to a worker.
void SnapshotConsumerCallback(void*, const MolVideoFrame& frame)
{
    bool idle = false;
    if (!s_isBusy.compare_exchange_strong(idle, true))
        return;
    auto job = std::make_unique<Job>();
    {
        std::lock_guard lock(s_jobMutex);
        job->request = s_armed.request;
        job->file = s_armed.file;
        job->prefix = s_armed.prefix;
        job->folder = s_armed.folder;
        job->seqNo = s_armed.seqNo;
    }
    job->width = frame.width;
    job->height = frame.height;
    job->format = frame.pixelFormat;
    const bool usable = frame.pixels && frame.width > 0 && frame.height > 0 && frame.pitch > 0;
    if (usable) {
        job->pitch = frame.pitch;
        job->bytes.assign(frame.pixels, frame.pixels + static_cast<size_t>(frame.pitch) * frame.height);
    } else {
        // Nothing to convert: the worker reports the failed conversion.
        job->width = std::max(job->width, 1);
        job->height = std::max(job->height, 1);
        job->pitch = 0;
        job->format = 0;
    }
    std::thread(SaveToDisk, std::move(job)).detach();
}

uint64_t Arm(const std::string& file, std::string& why)
{
    if (!g_globals.connected.load()) {
        why = "not connected to a Lumo";
        return 0;
    }
    std::lock_guard lock(s_armMutex);
    if (s_consumerId.load() != 0 || s_isBusy.load()) {
        why = "a screenshot is being made";
        return 0;
    }
    const uint64_t request = ++s_nextRequest;
    {
        std::lock_guard jobLock(s_jobMutex);
        const auto& paths = MocSettings::Get().paths;
        s_armed.request = request;
        s_armed.file = file;
        s_armed.prefix = paths.screenshotsPrefix;
        s_armed.folder = paths.picturesFolder;
        s_armed.seqNo = paths.screenshotsPostfixMode == MocSettings::Paths::Screenshots::SeqNo;
    }
    int id = 0;
    MocLumoDevice::WithVideoCapture([&id](MocVideoCaptureI* capture) {
        if (capture)
            id = capture->RegisterConsumer(&SnapshotConsumerCallback, nullptr);
    });
    if (id == 0) {
        why = "no video capture";
        return 0;
    }
    s_consumerId = id;
    {
        std::lock_guard outcomeLock(s_outcomeMutex);
        s_outcomes[request] = MocScreenSnapshot::Outcome{};
    }
    return request;
}

} // namespace

void MocScreenSnapshot::SetHooks(Hooks hooks)
{
    std::lock_guard lock(s_hooksMutex);
    s_hooks = std::move(hooks);
}

void MocScreenSnapshot::TakeSnapshot()
{
    std::string why;
    Arm("", why);
}

uint64_t MocScreenSnapshot::Request(const std::string& file, std::string& why)
{
    return Arm(file, why);
}

MocScreenSnapshot::Outcome MocScreenSnapshot::Result(uint64_t request)
{
    std::lock_guard lock(s_outcomeMutex);
    const auto found = s_outcomes.find(request);
    if (found == s_outcomes.end())
        return {};
    Outcome outcome = found->second;
    if (outcome.done)
        s_outcomes.erase(found);
    return outcome;
}

bool MocScreenSnapshot::Cancel(uint64_t request)
{
    std::lock_guard lock(s_armMutex);
    {
        std::lock_guard jobLock(s_jobMutex);
        if (s_armed.request != request || s_consumerId.load() == 0)
            return false;
    }
    // The capture thread takes the busy flag before it reads the job: once
    // it is ours, no frame can start this screenshot any more.
    bool idle = false;
    if (!s_isBusy.compare_exchange_strong(idle, true))
        return false;
    const int id = s_consumerId.exchange(0);
    if (id != 0) {
        MocLumoDevice::WithVideoCapture([id](MocVideoCaptureI* capture) {
            if (capture)
                capture->UnRegisterConsumer(id);
        });
    }
    {
        std::lock_guard outcomeLock(s_outcomeMutex);
        s_outcomes.erase(request);
    }
    s_isBusy = false;
    return true;
}

bool MocScreenSnapshot::IsArmed()
{
    return s_consumerId.load() != 0;
}

bool MocScreenSnapshot::IsBusy()
{
    return s_isBusy.load();
}

void MocScreenSnapshot::OnVideoCaptureReplaced()
{
    std::lock_guard lock(s_armMutex);
    // The old instance took its consumers with it; a frame that arrived
    // before (busy) needs no new registration.
    if (s_consumerId.load() == 0 || s_isBusy.load())
        return;
    int id = 0;
    MocLumoDevice::WithVideoCapture([&id](MocVideoCaptureI* capture) {
        if (capture)
            id = capture->RegisterConsumer(&SnapshotConsumerCallback, nullptr);
    });
    s_consumerId = id;
    MocLog::mVideoLog->Info("Armed screenshot moved to the new video capture (consumer %d)", id);
}

std::string MocScreenSnapshot::FileName(const std::string& prefix, const std::string& postfix)
{
    return prefix + "LumoScreen-" + postfix + ".png";
}

std::string MocScreenSnapshot::CombinePath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string MocScreenSnapshot::ErrorMessage(int error, const std::string& folder)
{
    if (error == kFileOpenError)
        return "File Error (" + std::to_string(error) + ") saving screenshot. Can you write to: '" + folder + "' ?";
    return "Error (" + std::to_string(error) + ") saving screenshot.";
}

int MocScreenSnapshot::WritePng(const std::string& path, int width, int height, const uint8_t* rgba,
                                std::string& detail)
{
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) {
        detail = std::strerror(errno);
        return kFileOpenError;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    int result = 0;
    if (!png_image_write_to_stdio(&image, file, 0, rgba, width * 4, nullptr)) {
        detail = image.message;
        result = 1;
    }
    png_image_free(&image);
    if (std::fflush(file) != 0 && result == 0) {
        result = errno != 0 ? errno : EIO;
        detail = std::strerror(result);
    }
    if (std::ferror(file) && result == 0) {
        result = EIO;
        detail = "write error";
    }
    if (std::fclose(file) != 0 && result == 0) {
        result = errno != 0 ? errno : EIO;
        detail = std::strerror(result);
    }
    if (result != 0)
        ::unlink(path.c_str());
    return result;
}
