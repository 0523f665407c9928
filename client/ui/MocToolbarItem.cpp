/*
 * Draws each kind of toolbar item at the ImGui cursor, and reports whether it took room so that
 * the toolbar can lay out the next item. Image items build their textures lazily: GetTexture calls
 * EnsureTextures, which keys the textures to g_globals.renderer and rebuilds them when that
 * renderer changes. Buttons read their MocAction every frame to learn whether they are shown,
 * enabled and checked, and they call OnClicked on a click. The highlight colour passed to Show is
 * pushed as the button colour while a button is checked. Items hidden by a setting or an action
 * return false, so no room is laid out for them.
 */
#include "MocToolbarItem.h"

#include "MocAction.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocLumoDeviceInfo.h"
#include "MocResources.h"
#include "MocSettings.h"
#include "MocToolbar.h"

#include <cmath>
#include <vector>

namespace MocToolbarItem {

namespace {

// A null info list counts as zero devices.
size_t DetectedDeviceCount()
{
    const auto list = MocLumoDeviceInfo::GetLumoInfoList();
    return list ? list->size() : 0;
}

// Makes one static RGBA texture of the image's size from a buffer of width x height x 4 bytes,
// with a row pitch of width x 4. On failure it logs a warning and returns null, which the caller
// stores as a missing variant.
SDL_Texture* MakeTexture(SDL_Renderer* renderer, const MocResources::ImageData& image, const std::vector<uint8_t>& rgba)
{
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, image.width,
                                             image.height);
    if (!texture) {
        MocLog::mApplicationLog->Warn("Failed to create the texture of icon %s, error: %s", image.name, SDL_GetError());
        return nullptr;
    }
    SDL_UpdateTexture(texture, nullptr, rgba.data(), image.width * 4);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    return texture;
}

// Used between several pieces drawn by one item, so that a horizontal bar keeps them on one line
// with no gap while a vertical bar lets ImGui stack them.
void SameLineIfHorizontal(const MocToolbar& toolbar)
{
    if (toolbar.IsHorizontal())
        ImGui::SameLine(0.0f, 0.0f);
}

} // namespace

// An item without an action counts as unchecked.
bool ButtonBase::IsChecked() const
{
    return mAction && mAction->IsChecked();
}

bool Spacing::Show(MocToolbar& toolbar, const ImVec4&)
{
    ImGui::Dummy(toolbar.GetItemOuterSize(mFactor));
    return true;
}

// Docked at the top or bottom, the width is the work width minus the cursor x and the reserved
// length, clamped at zero. For example, a work width of 1280, a cursor at 400 and 200 reserved
// give 680. Docked left or right, the same is done along y. Any other dock value gets a plain item
// of its factor.
bool Stretcher::Show(MocToolbar& toolbar, const ImVec4&)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float outer = toolbar.GetOuterItemSize();
    switch (toolbar.GetDock()) {
    case MocSettings::Appearance::Top:
    case MocSettings::Appearance::Bottom:
        ImGui::Dummy(ImVec2(std::max(0.0f, viewport->WorkSize.x - ImGui::GetCursorPosX() - mReserved), outer));
        break;
    case MocSettings::Appearance::Left:
    case MocSettings::Appearance::Right:
        ImGui::Dummy(ImVec2(outer, std::max(0.0f, viewport->WorkSize.y - ImGui::GetCursorPosY() - mReserved)));
        break;
    default: ImGui::Dummy(toolbar.GetItemOuterSize(mFactor)); break;
    }
    return true;
}

bool Dragger::Show(MocToolbar& toolbar, const ImVec4&)
{
    const ImVec2 area = toolbar.GetItemOuterSize(mFactor);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The centre of the item's area is where the grip is drawn.
    const ImVec2 centre(origin.x + area.x * 0.5f, origin.y + area.y * 0.5f);
    // A grip 6 pixels thick lying across the bar, 8 pixels shorter than the area's long side.
    const float length = std::max(area.x, area.y) - 8.0f;
    // A horizontal bar gets an upright grip. For a 48x48 area the length is 40, so the grip is a
    // 6x40 rectangle.
    const ImVec2 half = toolbar.IsHorizontal() ? ImVec2(3.0f, length * 0.5f) : ImVec2(length * 0.5f, 3.0f);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(centre.x - half.x, centre.y - half.y),
                                              ImVec2(centre.x + half.x, centre.y + half.y), 0xFF808080, 5.0f);
    // The toolbar reads this through IsHovered.
    mHovered = ImGui::IsMouseHoveringRect(origin, ImVec2(origin.x + area.x, origin.y + area.y), false);
    // No tooltip while capture is active or while the left button is held, as during a drag.
    if (mHovered && !g_globals.captureActive && !ImGui::IsMouseDown(ImGuiMouseButton_Left))
        ImGui::SetTooltip("%s", mTooltip.c_str());
    return false; // the spacing after it takes the room
}

bool DynamicDeviceSpacer::Show(MocToolbar& toolbar, const ImVec4&)
{
    if (!MocSettings::Get().toolbar.showDeviceSwitcher)
        return false;
    const size_t devices = DetectedDeviceCount();
    // One or no device gives 3 placeholders, two devices give 1, and three or more give none. The
    // item also returns false when the switcher setting is off.
    const int placeholders = devices <= 1 ? 3 : (devices == 2 ? 1 : 0);
    for (int i = 0; i < placeholders; ++i) {
        if (i > 0)
            SameLineIfHorizontal(toolbar);
        ImGui::Dummy(toolbar.GetItemOuterSize(1.0f));
    }
    return placeholders > 0;
}

bool Text::Show(MocToolbar& toolbar, const ImVec4&)
{
    // The text doubles as the child's ID string.
    ImGui::BeginChild(mText.c_str(), toolbar.GetItemOuterSize(mFactor), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::TextColored(mColour, "%s", mText.c_str());
    ImGui::EndChild();
    return true;
}

// The factor is 1. A null checkedIcon leaves mCheckedIcon empty, which GetTexture reads as having
// no checked icon.
Image::Image(const char* icon, const char* checkedIcon) : Item(1.0f), mIcon(icon)
{
    if (checkedIcon)
        mCheckedIcon = checkedIcon;
}

Image::~Image()
{
    DestroyTextures(mNormal);
    DestroyTextures(mChecked);
}

void Image::DestroyTextures(Variants& variants)
{
    // SDL frees every texture with its renderer: only a texture whose
    // renderer still exists may be destroyed here.
    if (mRenderer && mRenderer == g_globals.renderer) {
        for (SDL_Texture* texture : {variants.light, variants.dark, variants.lit}) {
            if (texture)
                SDL_DestroyTexture(texture);
        }
    }
    // The handles are cleared in both cases, so a stale pointer is never kept.
    variants = Variants{};
}

bool Image::EnsureTextures(const std::string& name, Variants& variants, bool withLit)
{
    // Without a renderer, or later without the image, nothing is cached, and the next call tries
    // again.
    SDL_Renderer* renderer = g_globals.renderer;
    if (!renderer)
        return false;
    if (mRenderer != renderer) {
        // A new renderer: the old textures went with the old one.
        mNormal = Variants{};
        mChecked = Variants{};
        mRenderer = renderer;
    }
    if (variants.light)
        return true;
    const MocResources::ImageData* image = MocResources::ImageData::Get(name);
    if (!image)
        return false;
    // Computed in size_t, so a 32x32 icon gives 4096 bytes.
    const size_t bytes = static_cast<size_t>(image->width) * image->height * 4;
    std::vector<uint8_t> light(image->rgba, image->rgba + bytes);
    // Scales the alpha at index 3 of each pixel by 0.8 and rounds it, for example 255 becomes 204.
    for (size_t i = 3; i < bytes; i += 4)
        light[i] = static_cast<uint8_t>(std::lround(light[i] * 0.8));
    std::vector<uint8_t> dark = light;
    // The dark buffer copies the faded light one and inverts only RGB, so black (0,0,0,204)
    // becomes white (255,255,255,204).
    for (size_t i = 0; i < bytes; i += 4) {
        for (size_t c = 0; c < 3; ++c)
            dark[i + c] = static_cast<uint8_t>(255 - dark[i + c]);
    }
    variants.light = MakeTexture(renderer, *image, light);
    variants.dark = MakeTexture(renderer, *image, dark);
    if (withLit) {
        // The lit buffer starts from the unfaded pixels. Red and blue are zeroed and green becomes
        // 0.8 x alpha, so alpha 255 gives green 204 and alpha 100 gives 80.
        std::vector<uint8_t> lit(image->rgba, image->rgba + bytes);
        for (size_t i = 0; i < bytes; i += 4) {
            lit[i] = 0;
            lit[i + 1] = static_cast<uint8_t>(std::lround(0.8 * lit[i + 3]));
            lit[i + 2] = 0;
        }
        variants.lit = MakeTexture(renderer, *image, lit);
    }
    // Success depends only on the light texture; the dark or lit one may still be null.
    return variants.light != nullptr;
}

SDL_Texture* Image::GetTexture(bool checked)
{
    // A checked request with no checked icon falls back to the normal icon. A lit variant is built
    // only for the normal icon, and only when mWantsLit is set.
    const bool useChecked = checked && !mCheckedIcon.empty();
    Variants& variants = useChecked ? mChecked : mNormal;
    EnsureTextures(useChecked ? mCheckedIcon : mIcon, variants, mWantsLit && !useChecked);
    return MocSettings::Get().appearance.colorTheme == MocSettings::Appearance::Light ? variants.light : variants.dark;
}

bool Image::Show(MocToolbar& toolbar, const ImVec4&)
{
    ImGui::Image(reinterpret_cast<ImTextureID>(GetTexture(false)), toolbar.GetItemInnerSize(mFactor));
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", mIcon.c_str());
    return true;
}

ImageButton::ImageButton(const char* icon, std::shared_ptr<MocAction> action, const char* checkedIcon, bool noHighlight)
    : Image(icon, checkedIcon), ButtonBase(std::move(action)), mNoHighlight(noHighlight)
{}

// A disabled action draws the button greyed out, and its clicks and tooltip are ignored.
bool ImageButton::DrawButton(MocToolbar& toolbar, SDL_Texture* texture)
{
    const bool enabled = mAction->IsEnabled();
    ImGui::BeginDisabled(!enabled);
    // The icon name gives the button its ImGui ID.
    ImGui::PushID(mIcon.c_str());
    // A uniform frame padding keeps every button square at the outer item size.
    const int padding = static_cast<int>(ImGui::GetStyle().FramePadding.y);
    const bool clicked = ImGui::ImageButton(reinterpret_cast<ImTextureID>(texture), toolbar.GetItemInnerSize(mFactor),
                                            ImVec2(0, 0), ImVec2(1, 1), padding, ImVec4(0, 0, 0, 0),
                                            ImVec4(1, 1, 1, 1));
    ImGui::PopID();
    ImGui::EndDisabled();
    if (enabled) {
        if (clicked)
            mAction->OnClicked();
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", mAction->GetTooltip().c_str());
    }
    return true;
}

// A checked button always gets the checked icon. Only buttons without noHighlight also get the
// highlight colour as their background, which is popped right after drawing.
bool ImageButton::Show(MocToolbar& toolbar, const ImVec4& highlight)
{
    if (!mAction->IsShown())
        return false;
    const bool checked = IsChecked();
    if (checked && !mNoHighlight) {
        ImGui::PushStyleColor(ImGuiCol_Button, highlight);
        DrawButton(toolbar, GetTexture(checked));
        ImGui::PopStyleColor();
        return true;
    }
    return DrawButton(toolbar, GetTexture(checked));
}

ConfigurableImageButton::ConfigurableImageButton(const char* icon, std::shared_ptr<MocAction> action,
                                                 const bool& enabledSwitch)
    : ImageButton(icon, std::move(action)), mSwitch(&enabledSwitch)
{}

// The referenced bool is read every frame, so changing the setting shows or hides the button
// without rebuilding it. The bool must outlive the item.
bool ConfigurableImageButton::Show(MocToolbar& toolbar, const ImVec4& highlight)
{
    return *mSwitch ? ImageButton::Show(toolbar, highlight) : false;
}

ImageLedButton::ImageLedButton(const char* icon, std::shared_ptr<MocAction> action)
    : ImageButton(icon, std::move(action))
{
    // This makes EnsureTextures build the lit variant of the normal icon.
    mWantsLit = true;
}

// The argument is ignored. The first call builds the normal variants together with lit, so that
// mNormal.lit can be tested. A checked action gets the lit texture; otherwise, or when lit failed,
// the themed normal texture is used.
SDL_Texture* ImageLedButton::GetTexture(bool)
{
    Image::GetTexture(false); // makes the textures
    if (mAction->IsChecked() && mNormal.lit)
        return mNormal.lit;
    return Image::GetTexture(false);
}

bool ImageLedButton::Show(MocToolbar& toolbar, const ImVec4& highlight)
{
    if (!mAction->IsShown())
        return false;
    // IsChecked is overridden to false, so the action's own state is read here instead.
    if (mAction->IsChecked()) {
        ImGui::PushStyleColor(ImGuiCol_Button, highlight);
        DrawButton(toolbar, GetTexture(true));
        ImGui::PopStyleColor();
        return true;
    }
    return DrawButton(toolbar, GetTexture(false));
}

bool DeviceButton::Show(MocToolbar& toolbar, const ImVec4& highlight)
{
    if (!mAction->IsShown())
        return false;
    // The Image qualification skips the LED override; mWantsLit still makes this call build the
    // lit variant.
    SDL_Texture* normal = Image::GetTexture(false);
    if (!mAction->IsChecked())
        return DrawButton(toolbar, normal);
    const std::string selected = MocSettings::Get().lumo.GetSwitchId();
    // Lit without a highlight only when the connected device's idText equals the selected switch
    // id. A checked button connected elsewhere, or with no id, gets the normal icon over the
    // highlight.
    const bool connectedToSelected = MocLumoDevice::IsConnected() && !selected.empty() &&
                                     MocLumoDevice::GetConnectedLumo().idText == selected;
    if (connectedToSelected && mNormal.lit)
        return DrawButton(toolbar, mNormal.lit);
    ImGui::PushStyleColor(ImGuiCol_Button, highlight);
    DrawButton(toolbar, normal);
    ImGui::PopStyleColor();
    return true;
}

TextButton::TextButton(std::string label, std::shared_ptr<MocAction> action)
    : Item(1.0f), ButtonBase(std::move(action)), mLabel(std::move(label))
{}

bool TextButton::Show(MocToolbar& toolbar, const ImVec4& highlight)
{
    if (!mAction->IsShown())
        return false;
    const bool checked = IsChecked();
    // Each push here is matched by the pop after the button.
    if (checked)
        ImGui::PushStyleColor(ImGuiCol_Button, highlight);
    const bool enabled = mAction->IsEnabled();
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(mLabel.c_str(), toolbar.GetItemOuterSize(mFactor));
    ImGui::EndDisabled();
    if (checked)
        ImGui::PopStyleColor();
    if (enabled) {
        if (clicked)
            mAction->OnClicked();
        // Unlike image buttons, the tooltip is suppressed while capture is active.
        if (ImGui::IsItemHovered() && !g_globals.captureActive)
            ImGui::SetTooltip("%s", mAction->GetTooltip().c_str());
    }
    return true;
}

// The label is "M" followed by the number, so 3 gives "M3".
MacroButton::MacroButton(int number, std::shared_ptr<MocAction> action)
    : TextButton("M" + std::to_string(number), std::move(action))
{}

bool MacroButton::Show(MocToolbar& toolbar, const ImVec4& highlight)
{
    if (!MocSettings::Get().macro.showOnToolbar)
        return false;
    return TextButton::Show(toolbar, highlight);
}

} // namespace MocToolbarItem
