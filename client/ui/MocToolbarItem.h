#pragma once
// The items the toolbar is made of. Each has a factor: its length along the
// bar in units of the toolbar's item size. Show draws the item at the cursor
// and returns whether it took room (so the next item continues on the same
// line of a horizontal bar). Main thread only.
//
// Icons come from MocResources::ImageData as two textures each: the light
// variant (alpha x 0.8, black ink, for the Light theme) and the dark one
// (colours inverted, white ink, for the other themes). LED buttons add a lit
// variant (green by coverage). Textures are made on first use with the
// program's renderer and destroyed with the item while that renderer exists.

#include "imgui.h"

#include <SDL.h>

#include <memory>
#include <string>

class MocAction;
class MocToolbar;

namespace MocToolbarItem {

class Item {
public:
    explicit Item(float factor) : mFactor(factor) {}
    virtual ~Item() = default;
    virtual bool Show(MocToolbar& toolbar, const ImVec4& highlight) = 0;
    float GetFactor() const { return mFactor; }

protected:
    float mFactor;
};

class ButtonBase {
public:
    explicit ButtonBase(std::shared_ptr<MocAction> action) : mAction(std::move(action)) {}
    virtual ~ButtonBase() = default;
    virtual bool IsChecked() const;
    const std::shared_ptr<MocAction>& GetAction() const { return mAction; }

protected:
    std::shared_ptr<MocAction> mAction;
};

// An empty item of the outer size.
class Spacing : public Item {
public:
    using Item::Item;
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;
};

// Fills a docked bar up to its far end, less a reserved length (the room the
// device switcher and the settings button need there).
class Stretcher : public Item {
public:
    using Item::Item;
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;
    void SetReserved(float length) { mReserved = length; }
    float GetReserved() const { return mReserved; }

private:
    float mReserved = 0.0f;
};

// The grip: a grey bar across the toolbar; pressing it starts a drag.
class Dragger : public Item {
public:
    Dragger(float factor, std::string tooltip) : Item(factor), mTooltip(std::move(tooltip)) {}
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;
    bool IsHovered() const { return mHovered; }

private:
    std::string mTooltip;
    bool mHovered = false;
};

// Placeholders that keep the settings button in place however many device
// buttons are shown.
class DynamicDeviceSpacer : public Item {
public:
    DynamicDeviceSpacer() : Item(1.0f) {}
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;
};

// Coloured text in a child region of the outer size.
class Text : public Item {
public:
    Text(float factor, std::string text, const ImVec4& colour) : Item(factor), mText(std::move(text)), mColour(colour)
    {}
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;

private:
    std::string mText;
    ImVec4 mColour;
};

class Image : public Item {
public:
    Image(const char* icon, const char* checkedIcon = nullptr);
    ~Image() override;
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;
    // The checked icon when asked and present, else the normal one; the light
    // variant under the Light theme, the dark variant otherwise.
    virtual SDL_Texture* GetTexture(bool checked);
    const std::string& GetIconName() const { return mIcon; }

protected:
    struct Variants {
        SDL_Texture* light = nullptr;
        SDL_Texture* dark = nullptr;
        SDL_Texture* lit = nullptr;
    };
    // Creates the textures of one icon (and its lit variant when asked).
    bool EnsureTextures(const std::string& name, Variants& variants, bool withLit);
    void DestroyTextures(Variants& variants);

    std::string mIcon;
    std::string mCheckedIcon;
    Variants mNormal;
    Variants mChecked;
    SDL_Renderer* mRenderer = nullptr; // the renderer the textures belong to
    bool mWantsLit = false;
};

class ImageButton : public Image, public ButtonBase {
public:
    ImageButton(const char* icon, std::shared_ptr<MocAction> action, const char* checkedIcon = nullptr,
                bool noHighlight = false);
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;

protected:
    // One image button with this texture, in the current button colour.
    bool DrawButton(MocToolbar& toolbar, SDL_Texture* texture);

    bool mNoHighlight;
};

// Shown only while its settings switch is true.
class ConfigurableImageButton : public ImageButton {
public:
    ConfigurableImageButton(const char* icon, std::shared_ptr<MocAction> action, const bool& enabledSwitch);
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;

private:
    const bool* mSwitch;
};

// A button that lights up (green) while its action is checked.
class ImageLedButton : public ImageButton {
public:
    ImageLedButton(const char* icon, std::shared_ptr<MocAction> action);
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;
    SDL_Texture* GetTexture(bool checked) override;
    bool IsChecked() const override { return false; }
};

// One of the three device switcher buttons: lit for the connected device.
class DeviceButton : public ImageLedButton {
public:
    using ImageLedButton::ImageLedButton;
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;
};

class TextButton : public Item, public ButtonBase {
public:
    TextButton(std::string label, std::shared_ptr<MocAction> action);
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;

protected:
    std::string mLabel;
};

// "M1".."M5": shown while "macro.showOnToolbar" is set.
class MacroButton : public TextButton {
public:
    MacroButton(int number, std::shared_ptr<MocAction> action);
    bool Show(MocToolbar& toolbar, const ImVec4& highlight) override;
};

} // namespace MocToolbarItem
