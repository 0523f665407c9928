// lumo-xshot: grabs the X screen (or one window) into a PNG file, for the
// window tests under Xvfb and for looking at what they saw.
// Usage: lumo-xshot OUTPUT.png [WINDOW_ID]
// With a window id, only that window's area is taken (in screen pixels, so
// whatever lies on top of it is what a user would see).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [WINDOW_ID]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "lumo-xshot: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(display, root, &rootAttributes);
    width = static_cast<unsigned>(rootAttributes.width);
    height = static_cast<unsigned>(rootAttributes.height);
    if (argc == 3) {
        const Window window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
        XWindowAttributes attributes;
        Window child;
        if (!XGetWindowAttributes(display, window, &attributes) ||
            !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
            std::fprintf(stderr, "lumo-xshot: no window %s\n", argv[2]);
            return 1;
        }
        // Clip to the screen.
        int x1 = std::min(x + attributes.width, rootAttributes.width);
        int y1 = std::min(y + attributes.height, rootAttributes.height);
        x = std::max(0, x);
        y = std::max(0, y);
        if (x1 <= x || y1 <= y) {
            std::fprintf(stderr, "lumo-xshot: window %s is off screen\n", argv[2]);
            return 1;
        }
        width = static_cast<unsigned>(x1 - x);
        height = static_cast<unsigned>(y1 - y);
    }
    XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "lumo-xshot: XGetImage failed\n");
        return 1;
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned col = 0; col < width; ++col) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
            unsigned char* out = &rgb[(static_cast<size_t>(row) * width + col) * 3];
            out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            out[2] = static_cast<unsigned char>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
        }
    }
    XDestroyImage(image);
    XCloseDisplay(display);

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, argv[1], 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "lumo-xshot: cannot write %s: %s\n", argv[1], png.message);
        return 1;
    }
    return 0;
}
