// Throughput of the terminal emulator on realistic console streams, next to
// libvterm on the same bytes in the same run, and against the fastest rate at
// which the Lumo can deliver side-UART bytes.
//
// Usage: TerminalThroughput [megabytes per stream]   (default 4)
//
// Streams (generated, seeded, so every run feeds the same bytes):
//   boot log       kernel lines and systemd status lines with their colour
//                  sequences, scrolling an 80 x 24 screen;
//   editor redraw  full-screen redraws of a syntax-coloured 80 x 24 editor:
//                  clear, per row cursor position, coloured line numbers and
//                  code, erase to end of line, an inverse status line.
// Bytes go in 256-byte pieces, the most a UartTerminal message carries.
//
// Our emulator runs twice: with the "Terminal" logger filtering everything
// (the emulator's own cost), and as the program runs it, logger at Info into
// the memory-mapped log file, which takes the Error lines the emulator writes
// for SGR, BS, HT and the other functions logged at that level.
//
// The side UART's bytes reach the host inside link messages; the fastest link
// rate ("comm.baudRate") is 2000000 baud, 10 bits per byte on the wire, so at
// most 200000 bytes per second arrive (the headroom column).

#include "MotLogManager.h"
#include "terminal/Terminal.h"

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kUartBytesPerSecond = 2000000.0 / 10.0;
constexpr size_t kPiece = 256;
constexpr int kRepeats = 5;

const char* const kDevices[] = {"usb 1-1",        "ata1",   "sd 0:0:0:0",  "eth0", "mmc0", "pci 0000:00:1f.2",
                                "EXT4-fs (sda1)", "random", "clocksource", "NET",  "ACPI", "xhci_hcd 0000:00:14.0"};
const char* const kMessages[] = {
    "new high-speed USB device number 2 using xhci_hcd",
    "SATA link up 6.0 Gbps (SStatus 133 SControl 300)",
    "[sda] 500118192 512-byte logical blocks: (256 GB/238 GiB)",
    "link becomes ready",
    "new high speed SDHC card at address aaaa",
    "mounted filesystem with ordered data mode. Opts: (null)",
    "crng init done",
    "Switched to clocksource tsc",
    "Registered protocol family 10",
    "PM: Registering ACPI NVS region [mem 0x8c5ce000-0x8c5fdfff]",
};
const char* const kUnits[] = {"Journal Service",       "Network Manager",
                              "OpenSSH server daemon", "Login Service",
                              "Load Kernel Modules",   "Remount Root and Kernel File Systems",
                              "Create System Users",   "udev Kernel Device Manager",
                              "Local File Systems",    "Network is Online"};

std::string BootLog(size_t bytes)
{
    std::mt19937 rng(8);
    std::string s;
    char line[512];
    double clock = 0.0;
    while (s.size() < bytes) {
        clock += double(rng() % 20000) / 1e6;
        const char* unit = kUnits[rng() % 10];
        switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            snprintf(line, sizeof line, "[%5u.%06u] %s: %s\r\n", unsigned(clock),
                     unsigned((clock - unsigned(clock)) * 1e6), kDevices[rng() % 12], kMessages[rng() % 10]);
            break;
        case 6:
        case 7:
            snprintf(line, sizeof line, "[\x1b[0;32m  OK  \x1b[0m] Started \x1b[0;1;39m%s\x1b[0m.\r\n", unit);
            break;
        case 8: snprintf(line, sizeof line, "         Starting \x1b[0;1;39m%s\x1b[0m...\r\n", unit); break;
        default:
            if (rng() % 4 == 0)
                snprintf(line, sizeof line, "[\x1b[0;1;31mFAILED\x1b[0m] Failed to start \x1b[0;1;39m%s\x1b[0m.\r\n",
                         unit);
            else
                snprintf(line, sizeof line, "[\x1b[0;32m  OK  \x1b[0m] Reached target \x1b[0;1;39m%s\x1b[0m.\r\n",
                         unit);
            break;
        }
        s += line;
    }
    return s;
}

const char* const kWords[] = {"int",  "return", "if",      "for",   "while", "static", "const",
                              "void", "buffer", "length",  "index", "state", "result", "count",
                              "data", "size_t", "uint8_t", "error", "next"};

std::string EditorRedraw(size_t bytes)
{
    std::mt19937 rng(9);
    std::string s;
    char buf[128];
    int top = 1;
    while (s.size() < bytes) {
        s += "\x1b[?25l\x1b[H\x1b[2J";
        for (int row = 1; row <= 22; ++row) {
            snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[33m%4d\x1b[0m ", row, top + row - 1);
            s += buf;
            int column = 6;
            const int indent = int(rng() % 4) * 4;
            s.append(size_t(indent), ' ');
            column += indent;
            while (column < 70) {
                const char* word = kWords[rng() % 19];
                switch (rng() % 5) {
                case 0:
                    s += "\x1b[1;34m";
                    s += word;
                    s += "\x1b[0m";
                    break; // keyword
                case 1:
                    s += "\x1b[31m\"";
                    s += word;
                    s += "\"\x1b[0m";
                    column += 2;
                    break; // string
                default: s += word; break;
                }
                s += rng() % 3 ? " " : "; ";
                column += int(strlen(word)) + 2;
            }
            if (rng() % 4 == 0)
                s += "\x1b[36m// checked above\x1b[0m";
            s += "\x1b[K";
        }
        snprintf(buf, sizeof buf, "\x1b[23;1H\x1b[7m %-60s %5d,%-3d Top \x1b[0m", "src/terminal/Terminal.cpp", top + 10,
                 int(rng() % 60));
        s += buf;
        s += "\x1b[24;1H-- INSERT --\x1b[K";
        snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[?25h", int(rng() % 22) + 1, int(rng() % 70) + 6);
        s += buf;
        top += 1;
    }
    return s;
}

// Seconds to feed the stream once into a fresh emulator; median of kRepeats.
double Median(const std::function<double()>& run)
{
    std::vector<double> t;
    for (int i = 0; i < kRepeats; ++i)
        t.push_back(run());
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double Ours(const std::string& stream)
{
    return Median([&] {
        terminal::Terminal term;
        uint8_t sink[256];
        const auto start = Clock::now();
        for (size_t i = 0; i < stream.size(); i += kPiece) {
            term.write(stream.data() + i, long(std::min(kPiece, stream.size() - i)));
            term.read(sink, sizeof sink);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
}

double Libvterm(const std::string& stream)
{
    return Median([&] {
        VTerm* vt = vterm_new(24, 80);
        vterm_set_utf8(vt, 0);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        char sink[256];
        const auto start = Clock::now();
        for (size_t i = 0; i < stream.size(); i += kPiece) {
            vterm_input_write(vt, stream.data() + i, std::min(kPiece, stream.size() - i));
            vterm_output_read(vt, sink, sizeof sink);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        vterm_free(vt);
        return seconds;
    });
}

} // namespace

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? atof(argv[1]) : 4.0;
    if (!(megabytes > 0.0)) {
        fprintf(stderr, "usage: %s [megabytes per stream]\n", argv[0]);
        return 2;
    }
    const size_t bytes = size_t(megabytes * 1e6);
    struct Stream {
        const char* name;
        std::string data;
        double quiet = 0, logged = 0, reference = 0; // seconds
    };
    std::vector<Stream> streams = {{"boot log", BootLog(bytes)}, {"editor redraw", EditorRedraw(bytes)}};

    MotLogManager* logs = MotLogManager::Instance();
    logs->GetLogger("Terminal", MotLogger::Level::Info);
    logs->SetLevel("Terminal", MotLogger::Level::Fatal);
    for (Stream& s : streams) {
        s.quiet = Ours(s.data);
        s.reference = Libvterm(s.data);
    }

    // As the program runs: logger at Info into the memory-mapped log file.
    char dirTemplate[] = "/tmp/lumo-terminal-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    bool fileLog = dir && logs->Initialize(MotLogManager::File, 0, dir, "bench", ".log", 2);
    logs->SetLevel("Terminal", MotLogger::Level::Info);
    for (Stream& s : streams)
        s.logged = fileLog ? Ours(s.data) : 0.0;

    printf("Terminal emulator throughput, MB/s (10^6 bytes per second), median of %d runs, %zu-byte pieces\n", kRepeats,
           kPiece);
    printf("%-14s %10s %12s %12s %12s %14s %16s\n", "stream", "bytes", "ours", "ours+log", "libvterm", "ours/libvterm",
           "ours/UART max");
    for (const Stream& s : streams) {
        const double mb = double(s.data.size()) / 1e6;
        printf("%-14s %10zu %12.1f %12.1f %12.1f %14.2f %16.0f\n", s.name, s.data.size(), mb / s.quiet,
               fileLog ? mb / s.logged : 0.0, mb / s.reference, s.reference / s.quiet,
               double(s.data.size()) / s.quiet / kUartBytesPerSecond);
    }
    printf("UART max: %.0f bytes/s (2000000 baud, 10 bits per byte)\n", kUartBytesPerSecond);
    if (!fileLog)
        printf("ours+log: the log file could not be opened; not measured\n");
    if (dir)
        std::filesystem::remove_all(dir);
    return 0;
}
