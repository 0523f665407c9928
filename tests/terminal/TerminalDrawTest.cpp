// Drawing checked headless: a Dear ImGui context with no window and no
// renderer, fonts built; after a frame the window's draw list is read back as
// quads (background rectangles, cursor outline segments, underlines and glyphs)
// and compared with the grid.

#include "TerminalTestUtil.h"
#include "terminal/TerminalDraw.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <fstream>
#include <map>

namespace terminal {
namespace {

using testing::Feed;
using testing::MakeTerminal;
using testing::ReadAll;

// One quad of the draw list: 6 indices over 4 vertices.
struct Quad {
    ImVec2 min, max;
    ImVec2 uvMin;
    ImU32 colour;
    bool solid; // drawn with the atlas's white pixel: a rectangle or a line
};

ImU32 Rgba(uint32_t rgb)
{
    return 0xFF000000u | rgb;
}

class TerminalDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        mContext = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1600, 900);
        io.DeltaTime = 1.0f / 60.0f;
        // The terminal window's font; ImGui's own when the package is absent.
        const char* cousine = "/usr/share/fonts/truetype/croscore/Cousine-Regular.ttf";
        if (std::ifstream(cousine).good())
            io.Fonts->AddFontFromFileTTF(cousine, 16.0f);
        else
            io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGuiStyle& style = ImGui::GetStyle();
        style.AntiAliasedLines = false; // one quad per line segment
        style.AntiAliasedFill = false;
        style.WindowPadding = ImVec2(0, 0);
        style.WindowBorderSize = 0;
        style.Colors[ImGuiCol_Text] = ImVec4(1, 1, 1, 1);
    }

    void TearDown() override { ImGui::DestroyContext(mContext); }

    // One frame with the terminal drawn in a window at the origin.
    std::vector<Quad> Frame(Terminal& t)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("UART Terminal", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        mOrigin = ImGui::GetCursorScreenPos();
        Draw(t);
        ImDrawList* list = ImGui::GetWindowDrawList();
        ImGui::End();
        ImGui::Render();

        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        std::vector<Quad> quads;
        EXPECT_EQ(list->IdxBuffer.Size % 6, 0);
        for (int i = 0; i + 5 < list->IdxBuffer.Size; i += 6) {
            const ImDrawVert& a = list->VtxBuffer[list->IdxBuffer[i]];
            const ImDrawVert& c = list->VtxBuffer[list->IdxBuffer[i + 2]];
            Quad q;
            q.min = ImVec2(std::min(a.pos.x, c.pos.x), std::min(a.pos.y, c.pos.y));
            q.max = ImVec2(std::max(a.pos.x, c.pos.x), std::max(a.pos.y, c.pos.y));
            q.uvMin = ImVec2(std::min(a.uv.x, c.uv.x), std::min(a.uv.y, c.uv.y));
            q.colour = a.col;
            q.solid = a.uv.x == white.x && a.uv.y == white.y;
            quads.push_back(q);
        }
        return quads;
    }

    float CellWidth() const { return ImGui::GetFont()->FallbackAdvanceX; }
    float CellHeight() const { return ImGui::GetFont()->FontSize + 1.0f; }

    // The glyph a quad shows, found by its texture position.
    int GlyphOf(const Quad& q) const
    {
        const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible && g.U0 == q.uvMin.x && g.V0 == q.uvMin.y)
                return int(g.Codepoint);
        return -1;
    }

    // Cell (1-based) under a quad's centre.
    std::pair<int, int> CellOf(const Quad& q) const
    {
        const int col = int(std::floor(((q.min.x + q.max.x) / 2 - mOrigin.x) / CellWidth())) + 1;
        const int row = int(std::floor(((q.min.y + q.max.y) / 2 - mOrigin.y) / CellHeight())) + 1;
        return {row, col};
    }

    static std::vector<Quad> Solid(const std::vector<Quad>& quads, ImU32 colour)
    {
        std::vector<Quad> out;
        for (const Quad& q : quads)
            if (q.solid && q.colour == colour)
                out.push_back(q);
        return out;
    }
    static std::vector<Quad> Glyphs(const std::vector<Quad>& quads)
    {
        std::vector<Quad> out;
        for (const Quad& q : quads)
            if (!q.solid)
                out.push_back(q);
        return out;
    }

    void ExpectRect(const Quad& q, int row, int col, int length) const
    {
        EXPECT_FLOAT_EQ(q.min.x, mOrigin.x + float(col - 1) * CellWidth());
        EXPECT_FLOAT_EQ(q.min.y, mOrigin.y + float(row - 1) * CellHeight());
        EXPECT_FLOAT_EQ(q.max.x, q.min.x + float(length) * CellWidth());
        EXPECT_FLOAT_EQ(q.max.y, q.min.y + CellHeight());
    }

    ImGuiContext* mContext = nullptr;
    ImVec2 mOrigin;
};

const ImU32 kDefaultFg = Rgba(Terminal::s_colormap[7]);
const ImU32 kDefaultBg = Rgba(Terminal::s_colormap[0]);
const ImU32 kRed = Rgba(Terminal::s_colormap[1]);
const ImU32 kBlue = Rgba(Terminal::s_colormap[4]);
const ImU32 kCursor = 0xFFFFFFFFu;

TEST_F(TerminalDraw, RunsRectanglesGlyphsAndCursor)
{
    auto t = MakeTerminal(6, 3);
    Feed(*t, "AB CD\x1b[2;1H\x1b[31;44mXY\x1b[0m\x1b[3;4H");
    const std::vector<Quad> quads = Frame(*t);

    // Row 1 is one run; row 2 splits at the colour change; row 3 at the cursor.
    const std::vector<Quad> plain = Solid(quads, kDefaultBg);
    ASSERT_EQ(plain.size(), 4u);
    ExpectRect(plain[0], 1, 1, 6);
    ExpectRect(plain[1], 2, 3, 4);
    ExpectRect(plain[2], 3, 1, 3);
    ExpectRect(plain[3], 3, 4, 3);
    const std::vector<Quad> blue = Solid(quads, kBlue);
    ASSERT_EQ(blue.size(), 1u);
    ExpectRect(blue[0], 2, 1, 2);

    // Glyphs: one quad per visible character, in its cell and colour.
    std::map<std::pair<int, int>, std::pair<int, ImU32>> glyphs;
    for (const Quad& q : Glyphs(quads))
        glyphs[CellOf(q)] = {GlyphOf(q), q.colour};
    const std::map<std::pair<int, int>, std::pair<int, ImU32>> expected = {
        {{1, 1}, {'A', kDefaultFg}}, {{1, 2}, {'B', kDefaultFg}}, {{1, 4}, {'C', kDefaultFg}},
        {{1, 5}, {'D', kDefaultFg}}, {{2, 1}, {'X', kRed}},       {{2, 2}, {'Y', kRed}},
    };
    EXPECT_EQ(glyphs, expected);
    EXPECT_EQ(Glyphs(quads).size(), expected.size());

    // Cursor: an outline of the style's text colour around cell (3, 4).
    const std::vector<Quad> cursor = Solid(quads, kCursor);
    ASSERT_EQ(cursor.size(), 4u); // four one-pixel segments
    ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
    for (const Quad& q : cursor) {
        lo = ImVec2(std::min(lo.x, q.min.x), std::min(lo.y, q.min.y));
        hi = ImVec2(std::max(hi.x, q.max.x), std::max(hi.y, q.max.y));
    }
    // (the segments of a one-pixel outline reach a hair past the box)
    EXPECT_NEAR(lo.x, mOrigin.x + 3 * CellWidth(), 0.05);
    EXPECT_NEAR(lo.y, mOrigin.y + 2 * CellHeight(), 0.05);
    EXPECT_NEAR(hi.x, mOrigin.x + 4 * CellWidth(), 0.05);
    EXPECT_NEAR(hi.y, mOrigin.y + 2 * CellHeight() + ImGui::GetFont()->FontSize, 0.05);

    // Content size: the widest row (text widths are whole pixels) and the
    // height after the last row.
    EXPECT_NEAR(t->contentWidth(), 6 * CellWidth(), 1.0);
    EXPECT_EQ(t->contentHeight(), int(3 * CellHeight()));
}

TEST_F(TerminalDraw, NoCursorBoxWhenDectcemIsReset)
{
    auto t = MakeTerminal(6, 3);
    Feed(*t, "\x1b[?25l\x1b[2;2H");
    EXPECT_TRUE(Solid(Frame(*t), kCursor).empty());
    Feed(*t, "\x1b[?25h");
    EXPECT_EQ(Solid(Frame(*t), kCursor).size(), 4u);
}

TEST_F(TerminalDraw, ScreenReverseSwapsColoursOfCellsWithoutInverse)
{
    auto t = MakeTerminal(4, 1);
    Feed(*t, "\x1b[31;44mA\x1b[7mB\x1b[?5h");
    const std::vector<Quad> quads = Frame(*t);
    // A (not inverse) is drawn red on... swapped: background red, glyph blue.
    ASSERT_EQ(Solid(quads, kRed).size(), 1u);
    ExpectRect(Solid(quads, kRed)[0], 1, 1, 1);
    // B (inverse) is drawn normally: blue background, red glyph.
    ASSERT_EQ(Solid(quads, kBlue).size(), 1u);
    ExpectRect(Solid(quads, kBlue)[0], 1, 2, 1);
    const std::vector<Quad> glyphs = Glyphs(quads);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].colour, kBlue);
    EXPECT_EQ(glyphs[1].colour, kRed);
}

TEST_F(TerminalDraw, BlinkingCellsShowHalfOfEverySecond)
{
    auto t = MakeTerminal(4, 1);
    Feed(*t, "\x1b[5mA\x1b[0mB\x1b[?25l");
    int shownA = 0;
    for (int frame = 0; frame < 120; ++frame) { // two seconds at 60 frames per second
        const std::vector<Quad> glyphs = Glyphs(Frame(*t));
        ASSERT_GE(glyphs.size(), 1u); // B never blinks
        shownA += glyphs.size() == 2 ? 1 : 0;
        EXPECT_EQ(GlyphOf(glyphs.back()), 'B');
    }
    EXPECT_NEAR(shownA, 60, 2);
}

TEST_F(TerminalDraw, InvisibleCellsKeepTheirBackgroundOnly)
{
    auto t = MakeTerminal(4, 1);
    Feed(*t, "\x1b[8;44mAB\x1b[?25l");
    const std::vector<Quad> quads = Frame(*t);
    EXPECT_TRUE(Glyphs(quads).empty());
    ASSERT_EQ(Solid(quads, kBlue).size(), 1u);
    ExpectRect(Solid(quads, kBlue)[0], 1, 1, 2);
}

TEST_F(TerminalDraw, UnderlineIsALineTwoPixelsAboveTheCellBottom)
{
    auto t = MakeTerminal(4, 1);
    Feed(*t, "\x1b[4;31mAB\x1b[?25l");
    const std::vector<Quad> lines = Solid(Frame(*t), kRed);
    ASSERT_EQ(lines.size(), 1u);
    // AddLine strokes through pixel centres: half a pixel right and down.
    EXPECT_FLOAT_EQ(lines[0].min.x, mOrigin.x + 0.5f);
    EXPECT_FLOAT_EQ(lines[0].max.x, mOrigin.x + 2 * CellWidth() + 0.5f);
    EXPECT_FLOAT_EQ((lines[0].min.y + lines[0].max.y) / 2, mOrigin.y + CellHeight() - 2 + 0.5f);
}

TEST_F(TerminalDraw, EveryCellByteIsOneGlyph)
{
    auto t = MakeTerminal(8, 2);
    // Latin-1 bytes from DECFRA, the printed C1 bytes and DEL; bytes that
    // would start UTF-8 sequences must not swallow their neighbours.
    Feed(*t, "\x1b[233;1;1;1;2$x\x1b[195;1;3;1;3$x\x1b[1;4H\x80\x99\x7f"
             "A\x1b[?25l");
    std::vector<int> shown(9, 0);
    for (const Quad& q : Glyphs(Frame(*t))) {
        auto [row, col] = CellOf(q);
        ASSERT_EQ(row, 1);
        shown[col] = GlyphOf(q);
    }
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const int fallback = font->FallbackChar;
    EXPECT_EQ(shown, (std::vector<int>{0, 0xE9, 0xE9, 0xC3, fallback, fallback, fallback, 'A', 0}));
}

TEST_F(TerminalDraw, TypedCharactersGoToTheOutputQueueInOrder)
{
    auto t = MakeTerminal(4, 1);
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharacter('h');
    io.AddInputCharacter('i');
    io.AddInputCharacter(0x1B);
    io.AddInputCharacter(0xE9);
    Frame(*t);
    EXPECT_EQ(ReadAll(*t), "hi\x1b\xE9");
    Frame(*t);
    EXPECT_TRUE(io.WantCaptureKeyboard); // asked for by the previous frame
    EXPECT_EQ(ReadAll(*t), "");          // the queue was cleared by the frame's end
}

} // namespace
} // namespace terminal
