// Drawing the grid with Dear ImGui and taking the text typed into the window.
// UI thread, inside the context and window the caller (the UART terminal
// window) has set up, under the caller's mutex.

#include "terminal/TerminalDraw.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace terminal {

namespace {

ImVec4 Colour(uint32_t rgb)
{
    return ImVec4(float(rgb & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f, float((rgb >> 16) & 0xFF) / 255.0f,
                  1.0f);
}

// A cell byte becomes exactly one glyph: the code point of the same value
// (Latin-1 for 0xA0-0xFF) in UTF-8. Bytes the font has no glyph for (0x7F,
// the printed C1 bytes) show its fallback glyph. Control bytes, which the
// emulator never stores, map to U+FFFD so they cannot act as line breaks.
void AppendGlyph(std::string& text, uint8_t byte)
{
    if (byte < 0x20) {
        text += "\xEF\xBF\xBD";
    } else if (byte < 0x80) {
        text.push_back(char(byte));
    } else {
        text.push_back(char(0xC0 | (byte >> 6)));
        text.push_back(char(0x80 | (byte & 0x3F)));
    }
}

} // namespace

ImVec2 Draw(Terminal& terminal)
{
    ImGuiIO& io = ImGui::GetIO();
    const ScreenState& s = terminal.screen();

    // Blink clock.
    const float blinkPeriod = terminal.blinkPeriod();
    if (blinkPeriod > 0.0f && std::isfinite(io.DeltaTime)) {
        terminal.blinkPhase(std::fmod(terminal.blinkPhase() + std::max(0.0f, io.DeltaTime), blinkPeriod));
    }
    const float blinkPhase = terminal.blinkPhase();
    const bool blinkVisible = blinkPeriod <= 0.0f || blinkPhase < blinkPeriod / 2.0f;

    // Keyboard text typed into this window goes to the target, one byte per character.
    ImGui::CaptureKeyboardFromApp(true);
    for (ImWchar c : io.InputQueueCharacters) {
        if (c == 0)
            break;
        terminal.output(uint8_t(c & 0xFF));
    }

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(1.0f, 1.0f));
    const ImFont* font = ImGui::GetFont();
    const float scale = io.FontGlobalScale;
    const float cellWidth = font->FallbackAdvanceX * scale;
    const float cellHeight = (font->FontSize + 1.0f) * scale;
    const ImVec2 cursorBox(font->FallbackAdvanceX * scale, font->FontSize * scale);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImU32 cursorColour = ImGui::GetColorU32(ImGuiCol_Text);
    const bool screenReverse = terminal.dec_mode(DecMode::DECSCNM);
    const bool cursorShown = terminal.dec_mode(DecMode::DECTCEM);

    std::string text;
    float widest = 0.0f;
    const float rowStartX = ImGui::GetCursorPosX();
    for (uint32_t row = 1; row <= s.height; ++row) {
        uint32_t col = 1;
        while (col <= s.width) {
            // Each run starts at its column's own position: Dear ImGui rounds
            // text widths up to whole pixels, so with a fractional advance a
            // run placed after the previous one's width would drift off the grid.
            if (col > 1)
                ImGui::SameLine(rowStartX + float(col - 1) * cellWidth, 0.0f);
            // A run: equal attribute words, never stepping onto the cursor cell.
            const uint64_t attr = s.attribute(row, col);
            uint32_t end = col + 1;
            while (end <= s.width && s.attribute(row, end) == attr && !(row == s.cursor.row && end == s.cursor.column))
                ++end;
            const uint32_t length = end - col;

            ImVec4 fg = Colour(Attr::Foreground(attr));
            ImVec4 bg = Colour(Attr::Background(attr));
            if (screenReverse != ((attr & Attr::kInverse) != 0))
                std::swap(fg, bg);

            const ImVec2 pos = ImGui::GetCursorScreenPos();
            const float runWidth = float(length) * cellWidth;
            drawList->AddRectFilled(pos, ImVec2(pos.x + runWidth, pos.y + cellHeight), ImGui::GetColorU32(bg));
            if (cursorShown && row == s.cursor.row && col == s.cursor.column)
                drawList->AddRect(pos, ImVec2(pos.x + cursorBox.x, pos.y + cursorBox.y), cursorColour, 0.0f, 0, 1.0f);

            const bool visible = !(attr & Attr::kInvisible) && (!(attr & Attr::kBlink) || blinkVisible);
            if (visible) {
                text.clear();
                for (uint32_t c = col; c < end; ++c)
                    AppendGlyph(text, s.character(row, c));
                ImGui::PushStyleColor(ImGuiCol_Text, fg);
                ImGui::TextUnformatted(text.data(), text.data() + text.size());
                ImGui::PopStyleColor();
                if (attr & Attr::kUnderline) {
                    const float y = pos.y + cellHeight - 2.0f;
                    drawList->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + runWidth, y), ImGui::GetColorU32(fg), 1.0f);
                }
            } else {
                ImGui::Text("%*s", int(length), "");
            }
            col = end;
        }
        ImGui::SameLine(0.0f, 0.0f);
        widest = std::max(widest, ImGui::GetCursorPosX());
        ImGui::NewLine();
    }
    ImGui::PopStyleVar();
    terminal.contentSize(int(widest), int(ImGui::GetCursorPosY()));
    return ImGui::GetCursorPos();
}

} // namespace terminal
