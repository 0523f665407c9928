// The simulated Lumo's target end to end: frames written to its pty reach the
// target computer, its log and the camera's target field, and the picture
// draws that field's text and pointer.

#include "LumoSimFont.h"
#include "SimFixture.h"

#include <fstream>
#include <sstream>

namespace {

using SimulatorTargetTest = SimFixture;

// The frames go through the simulator's pty, and the same decoded target is then checked at three
// outputs: its state, the camera's view and the log file.
TEST_F(SimulatorTargetTest, FramesOnThePtyReachTargetLogAndCamera)
{
    // Only the target log is asked for, so the test can read back the line the simulator writes
    // for each decoded report.
    lumosim::Options options;
    options.targetLog = root + "/target.log";
    options.av.audio = false;
    options.av.hid = false;
    ASSERT_NO_FATAL_FAILURE(StartSim(options));

    // "Hi", an absolute move to the middle, a relative move with the left
    // button held. No client streams, so the picture is the reported 1920 x 1080.
    uint16_t seq = 0;
    // The first report holds modifier byte 0x02 with usage 0x0B, which the log below expects to
    // type "H". Each key report is followed by an all-zero one, so four keyboard reports make two
    // presses and two releases.
    Write(lumosim::kKeyboard, ++seq, {0x02, 0, 0x0B, 0, 0, 0, 0, 0});
    Write(lumosim::kKeyboard, ++seq, {0, 0, 0, 0, 0, 0, 0, 0});
    Write(lumosim::kKeyboard, ++seq, {0, 0, 0x0C, 0, 0, 0, 0, 0});
    Write(lumosim::kKeyboard, ++seq, {0, 0, 0, 0, 0, 0, 0, 0});
    // Absolute x and y are little-endian 16-bit values, here 0x3FFF = 16383 each, which the log
    // expects to land on pixel 959,539 of the 1920 x 1080 picture.
    Write(lumosim::kAbsMouse, ++seq, {0, 0xFF, 0x3F, 0xFF, 0x3F, 0, 0});
    // The deltas are signed bytes: -10 is sent as 246 and moves the pointer from 959,539 to
    // 969,529 with button bit 0x01 held.
    Write(lumosim::kMouse, ++seq, {0x01, 10, static_cast<uint8_t>(-10), 0, 0});
    Write(lumosim::kTextBatch, ++seq, {1, 2, 3}); // recorded, not decoded
    // The text batch is written last, so the test relies on its count to know that every earlier
    // frame has been handled before it reads the state.
    ASSERT_TRUE(sim->WaitForCount(lumosim::kTextBatch, 1, 10000));

    const lumosim::TargetState state = sim->Target();
    EXPECT_EQ(state.text, "Hi");
    EXPECT_EQ(state.keyboardReportCount, 4u);
    EXPECT_EQ(state.absReportCount, 1u);
    EXPECT_EQ(state.mouseReportCount, 1u);
    EXPECT_EQ(state.pointerX, 959 + 10);
    EXPECT_EQ(state.pointerY, 539 - 10);
    EXPECT_EQ(state.buttons, 0x01);
    EXPECT_EQ(sim->CountOf(lumosim::kKeyboard), 4u);

    // The camera holds its own target view, so matching values here show that the view reached it
    // and not only the state.
    lumosim::Camera* camera = sim->Av().GetCamera();
    ASSERT_NE(camera, nullptr);
    lumosim::TargetView view = camera->GetTargetView();
    EXPECT_EQ(view.text, "Hi");
    EXPECT_EQ(view.pointerX, 969);
    EXPECT_EQ(view.pointerY, 529);
    EXPECT_EQ(view.buttons, 0x01);

    std::stringstream log;
    log << std::ifstream(options.targetLog).rdbuf();
    const std::string text = log.str();
    // Each report becomes one log line. The release of the shift bit shows up as a key up of usage
    // 0xE1, so modifier bits are logged as keys of their own.
    EXPECT_NE(text.find(" key down 0x0B modifiers 0x02 types \"H\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" key down 0x0C modifiers 0x00 types \"i\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" key up 0xE1 modifiers 0x00\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" abs buttons 0x00 at 16383,16383 wheel +0 pan +0 pointer 959,539\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" mouse buttons 0x01 move +10 -10 wheel +0 pan +0 pointer 969,529\n"), std::string::npos)
        << text;

    // A waiter sees what arrives after it started waiting.
    Write(lumosim::kKeyboard, ++seq, {0, 0, 0x2C, 0, 0, 0, 0, 0});
    // The space goes out after the reads above, so the predicate only turns true once this later
    // frame is decoded.
    EXPECT_TRUE(sim->WaitForTarget([](const lumosim::TargetState& s) { return s.text == "Hi "; }, 10000));

    // Clearing resets the target and the camera's view alike: text and key events go empty, and
    // pointerX returns to -1, which marks no pointer.
    sim->ClearTarget();
    EXPECT_TRUE(sim->Target().text.empty());
    EXPECT_TRUE(sim->Target().keyEvents.empty());
    view = camera->GetTargetView();
    EXPECT_TRUE(view.text.empty());
    EXPECT_EQ(view.pointerX, -1);
}

// The picture's target field, read back pixel by pixel against the font.
class TargetPictureTest : public ::testing::Test {
protected:
    // Two bytes per pixel, so the pitch is twice the width.
    static constexpr int kWidth = 640, kHeight = 480, kPitch = kWidth * 2;

    void SetUp() override { picture.SetFormat(kWidth, kHeight, kPitch); }

    std::vector<uint8_t> Render(const lumosim::TargetView& view)
    {
        // Each render starts from a zeroed frame.
        std::vector<uint8_t> frame(static_cast<size_t>(kPitch) * kHeight);
        lumosim::Picture::BufferState state;
        picture.Render(frame.data(), state, 7, view);
        return frame;
    }

    // Pixels come in pairs that share chroma, and each pixel's luma sits on its even byte.
    static uint8_t Luma(const std::vector<uint8_t>& f, int x, int y)
    {
        return f[static_cast<size_t>(y) * kPitch + x * 2];
    }
    // The pair's Cr is the fourth byte, counted from the even pixel of the pair.
    static uint8_t Cr(const std::vector<uint8_t>& f, int x, int y)
    {
        return f[static_cast<size_t>(y) * kPitch + (x & ~1) * 2 + 3];
    }

    lumosim::Picture picture;
};

TEST_F(TargetPictureTest, FieldShowsTheTypedTextLineByLine)
{
    // An empty view gives the bare field. A cell that is off in the glyph must match it exactly,
    // and a cell that is on must differ from it.
    const std::vector<uint8_t> empty = Render({});
    lumosim::TargetView view;
    view.text = "Hello\nTARGET 42";
    const std::vector<uint8_t> frame = Render(view);

    const lumosim::PictureLayout& l = picture.Layout();
    const int s = l.scale;
    const std::string lines[] = {"Hello", "TARGET 42"};
    int lit = 0;
    for (int line = 0; line < 2; ++line) {
        // Lines start 2*s below the field's top and are 9*s apart. Characters are 6*s apart from a
        // 2*s left margin, so the second line starts at field.y0 + 11*s.
        const int y0 = l.field.y0 + 2 * s + line * 9 * s;
        for (size_t i = 0; i < lines[line].size(); ++i) {
            const uint8_t* glyph = lumosim::Glyph(lines[line][i]);
            const int x0 = l.field.x0 + 2 * s + static_cast<int>(i) * 6 * s;
            for (int col = 0; col < lumosim::kGlyphWidth; ++col) {
                for (int row = 0; row < lumosim::kGlyphHeight; ++row) {
                    const int x = x0 + col * s, y = y0 + row * s;
                    SCOPED_TRACE(testing::Message() << "'" << lines[line][i] << "' at " << x << "," << y);
                    // Bit row of a glyph's column byte says whether that cell is lit. Each cell
                    // covers s by s pixels, and only its top-left pixel is checked.
                    if (glyph[col] & (1u << row)) {
                        EXPECT_EQ(Luma(frame, x, y), 235);
                        EXPECT_NE(Luma(empty, x, y), 235);
                        ++lit;
                    } else {
                        EXPECT_EQ(Luma(frame, x, y), Luma(empty, x, y));
                    }
                }
            }
        }
    }
    // The lower bound keeps the test from passing on glyphs that are blank.
    EXPECT_GT(lit, 50);
}

TEST_F(TargetPictureTest, PointerIsACrossRedWhileAButtonIsHeld)
{
    uint8_t redY, redU, redV, whiteY, whiteU, whiteV;
    // The expected colours come from the picture's own conversion, so the test checks where the
    // pointer is drawn and which colour it gets, not the conversion.
    lumosim::Picture::ToYuv(255, 0, 0, redY, redU, redV);
    lumosim::Picture::ToYuv(255, 255, 255, whiteY, whiteU, whiteV);

    lumosim::TargetView view;
    view.pointerX = 320;
    view.pointerY = 400;
    std::vector<uint8_t> frame = Render(view);
    // The centre, a pixel 4 to the right and a pixel 4 up are all white, which shows a cross with
    // arms while no button is held.
    EXPECT_EQ(Luma(frame, 320, 400), whiteY);
    EXPECT_EQ(Luma(frame, 320 + 4, 400), whiteY);
    EXPECT_EQ(Luma(frame, 320, 400 - 4), whiteY);

    view.buttons = 0x01;
    frame = Render(view);
    // With button bit 0x01 set, the centre must match red in both luma and the pair's Cr.
    EXPECT_EQ(Luma(frame, 320, 400), redY);
    EXPECT_EQ(Cr(frame, 320, 400), redV);

    // A pointer on a 1280 x 960 picture lands on the same spot of this one.
    view.pictureWidth = 1280;
    // Coordinates given for a 1280 x 960 picture are scaled onto this 640 x 480 one, and the test
    // expects 640,800 to cover pixel 319,399.
    view.pictureHeight = 960;
    view.pointerX = 640;
    view.pointerY = 800;
    frame = Render(view);
    EXPECT_EQ(Luma(frame, 319, 399), redY);
    EXPECT_EQ(Cr(frame, 319, 399), redV);
}

} // namespace
