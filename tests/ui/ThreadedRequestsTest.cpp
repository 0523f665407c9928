// Dialogs and notifications requested from many threads while the main thread
// keeps drawing frames: every request arrives, exactly once.

#include "ImGuiHeadless.h"
#include "MocModalDialog.h"
#include "MocNotifications.h"
#include "MocClock.h"
#include "NotificationsTestClock.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both tests send kThreads * kPerThread requests in total and check that exactly that many arrive.
constexpr int kThreads = 8;

class ThreadedRequestsTest : public ImGuiHeadless {
protected:
    void SetUp() override
    {
        ImGuiHeadless::SetUp();
        // Frozen time: no toast expires while the test collects them.
        FakeToastClock::Install(1000);
    }

    void TearDown() override
    {
        // Clears the dialogs and toasts this test created and switches the clock back to SDL
        // before the headless context goes away.
        MocUi::ModalDialog::DestroyAll();
        ImGui::notifications.clear();
        MocClock::UseSdl();
        ImGuiHeadless::TearDown();
    }

    // Runs frames on this thread until every worker has finished, then one more.
    template <typename Work>
    void RunWorkersDuringFrames(Work work, const std::function<void()>& frameBody)
    {
        // Atomic because each worker increments it on its own thread while this thread polls it
        // between frames.
        std::atomic<int> finished{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            // Capturing by reference is sound here because work and finished outlive every worker,
            // which is joined below.
            workers.emplace_back([&, t] {
                work(t);
                finished.fetch_add(1);
            });
        }
        // Frames keep being drawn while requests arrive, so queuing and rendering overlap instead
        // of running one after the other.
        while (finished.load() < kThreads) {
            Frame(frameBody);
        }
        for (auto& worker : workers) {
            worker.join();
        }
        // One frame after the join takes any request queued after the last frame of the loop.
        Frame(frameBody);
    }
};

TEST_F(ThreadedRequestsTest, ToastsFromEightThreadsAllArriveOnce)
{
    constexpr int kPerThread = 50;
    ImGui::notifications.clear();
    RunWorkersDuringFrames(
        [](int t) {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string text = "thread " + std::to_string(t) + " toast " + std::to_string(i);
                // Passing the text through "%s" keeps it from being read as a format string.
                ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Info, 60000, "%s", text.c_str()));
            }
        },
        [] { ImGui::RenderNotifications(); });

    std::map<std::string, int> seen;
    for (const ImGuiToast& toast : ImGui::notifications) {
        // Counting by content makes a duplicate show up as 2 and keeps a lost toast out of the
        // map.
        ++seen[toast.content];
    }
    ASSERT_EQ(ImGui::notifications.size(), static_cast<size_t>(kThreads * kPerThread));
    // With 400 toasts and 400 distinct texts, no text can appear twice.
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            // operator[] inserts 0 for a missing key, so a toast that never arrived fails here
            // with 0.
            EXPECT_EQ(seen["thread " + std::to_string(t) + " toast " + std::to_string(i)], 1) << t << " " << i;
        }
    }
}

TEST_F(ThreadedRequestsTest, TextBoxesFromEightThreadsAllArriveOnceWithDistinctTitles)
{
    constexpr int kPerThread = 4;
    RunWorkersDuringFrames(
        [](int t) {
            for (int i = 0; i < kPerThread; ++i) {
                MocUi::ModalDialog::CreateTextBox("Worker", "thread ", t, " dialog ", i);
            }
        },
        [] { MocUi::ModalDialog::Refresh(); });

    const std::vector<std::string> titles = MocUi::ModalDialog::ListedTitles();
    ASSERT_EQ(titles.size(), static_cast<size_t>(kThreads * kPerThread));
    std::map<std::string, int> seen;
    for (const std::string& title : titles) {
        // rfind at position 0 only matches a prefix, so every title must start with "Worker##".
        EXPECT_EQ(title.rfind("Worker##", 0), 0u) << title;
        ++seen[title];
    }
    // As many distinct titles as dialogs means no two dialogs share a title.
    EXPECT_EQ(seen.size(), titles.size());
    // All nested, one popup per dialog.
    EXPECT_EQ(Context().OpenPopupStack.Size, kThreads * kPerThread);
}

} // namespace
