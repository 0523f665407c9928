#pragma once
// Text that comes from outside the program (the device's own log lines, names
// and strings read from a target, a file or the network) goes into a log line
// through MotEscapeLogText, so that nothing in it can end the line early,
// forge a line of its own, or send escape sequences to whoever reads the log
// in a terminal.

#include "MotLogger.h"

#include <string>
#include <string_view>

// Copies text with these bytes written as "\xNN" (two uppercase hex digits):
// C0 controls (below 0x20, tab, newline and carriage return included), DEL
// (0x7F), the backslash itself (so that an escape in the log is never the
// sender's own text), C1 controls in their UTF-8 form (U+0080..U+009F, both
// bytes), and every byte that is not part of a well-formed UTF-8 sequence
// (stray continuation bytes, overlong forms, surrogates, code points above
// U+10FFFF, sequences cut short). Printable ASCII and well-formed UTF-8 pass
// unchanged. A NUL inside text is escaped like any other control. Any thread.
MOT_EXPORT std::string MotEscapeLogText(std::string_view text);
