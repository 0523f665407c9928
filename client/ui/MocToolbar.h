#pragma once
// The toolbar: a bar of icon and text buttons over the main window, each
// bound to a MocAction. It floats, or docks to an edge of the main viewport's
// work area, lies horizontally or vertically, is dragged by its grip, hidden
// by a hotkey (MocGlobals::toolbarHidden) and may start collapsed to a thin
// strip. While docked, the room it takes (GetOccupiedSpace) is removed from
// the video panel; every change of that room is announced with a
// MocEvent::ToolbarSpace event, so the main frame can grow or shrink the
// window and keep the video area's size.
//
// Main thread only. Dock, orientation and position live in the settings
// ("toolbar.*" keys, MocSettings::Appearance) and change only while dragging.

#include "MocEvent.h"
#include "MocToolbarItem.h"

#include "imgui.h"

#include <SDL.h>

#include <memory>
#include <string>
#include <vector>

class MocToolbar {
public:
    explicit MocToolbar(float innerItemSize = 40.0f);
    ~MocToolbar();
    MocToolbar(const MocToolbar&) = delete;
    MocToolbar& operator=(const MocToolbar&) = delete;

    // Builds the items once (later calls do nothing). Needs a Dear ImGui context.
    void Initialize();
    // Once per frame, after the main panel.
    void Show();
    // Every main-window event while capture is off: true when the event was on
    // the toolbar, which then consumes it.
    bool HandleEvent(const SDL_Event& event);

    // Zeros while hidden, unless force.
    OccupiedSpace GetOccupiedSpace(bool force = false) const;
    ImVec2 GetItemInnerSize(float factor) const;
    ImVec2 GetItemOuterSize(float factor) const;
    // Orientation and dock from the bar's stored position (while dragging).
    void UpdateState();
    // Places the next window by the dock value.
    void RePosition();
    void UpdateStretcherSize();

    bool IsHorizontal() const;
    int GetDock() const;
    bool IsDocked() const { return GetDock() != 0; }
    bool IsDragging() const { return mDragging; }
    float GetWidth() const { return mWidth; }
    float GetHeight() const { return mHeight; }
    float GetOuterItemSize() const { return mOuterItemSize; }
    const std::vector<std::unique_ptr<MocToolbarItem::Item>>& GetItems() const { return mItems; }
    // Where each item was drawn in the last expanded frame, in main-viewport
    // (window) pixels; empty for items that took no room. Parallel to GetItems.
    struct ItemRect {
        ImVec2 min;
        ImVec2 max;
    };
    const std::vector<ItemRect>& GetItemRects() const { return mItemRects; }

private:
    void ShowToolbarExpanded();
    void ShowToolbarCollapsed();
    // Pushes a ToolbarSpace event and remembers the announced room.
    void Announce(OccupiedSpace oldSpace, OccupiedSpace newSpace);
    bool IsInside(float x, float y) const;
    // Logs the image buttons' rectangles ("Toolbar buttons: <icon> x,y,w,h ...")
    // when they differ from the last logged ones, so the layout a user's
    // window had can be read from the log.
    void LogButtonLayout();

    bool mDragging = false;
    float mWidth = 0.0f;
    float mHeight = 0.0f;
    std::vector<std::unique_ptr<MocToolbarItem::Item>> mItems;
    std::vector<ItemRect> mItemRects;
    std::string mLoggedLayout;
    float mInnerItemSize;
    float mOuterItemSize = 0.0f;
    MocToolbarItem::Dragger* mDragger = nullptr;
    MocToolbarItem::Stretcher* mStretcher = nullptr;

    bool mBuilt = false;
    bool mWasHidden = false;
    bool mLastDeviceSwitcher = false;
    OccupiedSpace mAnnounced;
    // State between a button press and its release.
    int mDockAtPress = 0;
    OccupiedSpace mSpaceAtPress;
    bool mMenuReadyToClose = true;
};
