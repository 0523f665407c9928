// lumo-vt-replay: feeds a byte file (a capture of a serial console) into the
// terminal emulator and prints the resulting screen, the cursor position and
// the bytes the terminal would have sent back.

#include "terminal/Terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the whole capture into memory, feeds it in one call to a terminal::Terminal of the chosen
// size, then prints the grid, the cursor and the queued reply bytes to stdout. Argument errors
// exit 2 before any input is read, and a failed read exits 1 before the terminal is built. kUsage
// serves as the --help text on stdout and follows usage errors on stderr.
const char kUsage[] = "Usage: lumo-vt-replay FILE [--cols N] [--rows N]\n"
                      "\n"
                      "Feeds FILE, the raw bytes of a serial console capture (\"-\" reads standard\n"
                      "input), into the UART terminal's emulator at the given size and prints what\n"
                      "the terminal window would show:\n"
                      "\n"
                      "  the screen, one line per row, each exactly as wide as the grid;\n"
                      "  a line \"cursor: ROW COLUMN\", the cursor position in grid coordinates\n"
                      "  (1-based, counted from the top left corner of the screen);\n"
                      "  a line \"reply:\" followed by the bytes the terminal would send back to the\n"
                      "  target (answers to DA and DSR), in hexadecimal; nothing after it when none\n"
                      "  (the terminal keeps at most the first 16384 reply bytes).\n"
                      "\n"
                      "Each cell holds one byte. Cells holding 0x20-0x7E print as themselves, cells\n"
                      "holding 0xA0-0xFF (written only by DECFRA) as their Latin-1 characters in\n"
                      "UTF-8, and cells holding 0x7F-0x9F as U+FFFD.\n"
                      "\n"
                      "Options:\n"
                      "  --cols N    columns, 1 to 1024 (default 80)\n"
                      "  --rows N    rows, 1 to 1024 (default 24)\n"
                      "  -h, --help  show this text\n"
                      "\n"
                      "The margins start as the whole screen. A reset in the capture (ESC c) returns\n"
                      "the screen to 80 x 24 and DECCOLM to 132 or 80 columns, as on the console.\n"
                      "\n"
                      "Exit status: 0 on success, 1 when FILE cannot be read, 2 on a usage error.\n"
                      "\n"
                      "Example:\n"
                      "  lumo-vt-replay boot.cap --cols 80 --rows 24\n";

// A leading '-' is rejected outright because strtoul would wrap it to a large value. For example,
// "80" with most 1024 sets value to 80, while "0", "1025", "8x" or "" return false and leave value
// unchanged.
bool ParseSize(const char* text, uint32_t most, uint32_t& value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < 1 || v > most)
        return false;
    value = uint32_t(v);
    return true;
}

// "-" reads stdin, which is not closed afterwards. Chunks are appended until fread returns 0, and
// ferror then tells a read error apart from end of file.
bool ReadAll(const char* path, std::vector<char>& data, std::string& error)
{
    FILE* file = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (!file) {
        error = strerror(errno);
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    const bool failed = ferror(file) != 0;
    if (failed)
        error = strerror(errno);
    if (file != stdin)
        fclose(file);
    return !failed;
}

// 0xA0-0xFF becomes two UTF-8 bytes, so 0xE9 prints as C3 A9. Bytes below 0x20 and 0x7F-0x9F print
// as U+FFFD.
void PrintCell(uint8_t byte)
{
    if (byte >= 0x20 && byte < 0x7F) {
        putchar(byte);
    } else if (byte >= 0xA0) {
        putchar(0xC0 | (byte >> 6));
        putchar(0x80 | (byte & 0x3F));
    } else {
        fputs("\xEF\xBF\xBD", stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = nullptr;
    uint32_t columns = 80, rows = 24;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--cols" || arg == "--rows") {
            const bool cols = arg == "--cols";
            const uint32_t most = cols ? terminal::kMaxColumns : terminal::kMaxRows;
            // ParseSize writes into columns or rows through the reference cols picks, and ++i then
            // skips the consumed number.
            if (i + 1 >= argc || !ParseSize(argv[i + 1], most, cols ? columns : rows)) {
                fprintf(stderr, "lumo-vt-replay: %s needs a number from 1 to %u\n", arg.c_str(), most);
                return 2;
            }
            ++i;
            continue;
        }
        // A lone "-" is not treated as an option and falls through as the FILE meaning stdin.
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "lumo-vt-replay: unknown option %s\n\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (path) {
            fprintf(stderr, "lumo-vt-replay: more than one FILE given\n\n%s", kUsage);
            return 2;
        }
        path = argv[i];
    }
    if (!path) {
        fputs(kUsage, stderr);
        return 2;
    }

    std::vector<char> data;
    std::string error;
    if (!ReadAll(path, data, error)) {
        fprintf(stderr, "lumo-vt-replay: cannot read %s: %s\n", path, error.c_str());
        return 1;
    }

    terminal::Terminal t;
    // Resize comes first so the margin calls that follow apply to the final grid size.
    t.resize(columns, rows);
    t.DECSTBM(0, 0);
    t.DECSLRM(0, 0);
    t.write(data.data(), long(data.size()));

    const terminal::ScreenState& s = t.screen();
    // character() takes 1-based row and column, the same coordinates the cursor line prints.
    for (uint32_t r = 1; r <= s.height; ++r) {
        for (uint32_t c = 1; c <= s.width; ++c)
            PrintCell(s.character(r, c));
        putchar('\n');
    }
    printf("cursor: %u %u\n", s.cursor.row, s.cursor.column);
    fputs("reply:", stdout);
    uint8_t reply[256];
    // Drains the reply queue 256 bytes at a time until read returns 0, so a bare "reply:" means no
    // reply.
    while (size_t n = t.read(reply, sizeof reply)) {
        for (size_t i = 0; i < n; ++i)
            printf(" %02x", reply[i]);
    }
    putchar('\n');
    // fflush reports write errors that the printf and putchar calls above leave unchecked, such as
    // a closed pipe, and turns them into exit status 1.
    if (fflush(stdout) != 0) {
        fprintf(stderr, "lumo-vt-replay: cannot write the output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
