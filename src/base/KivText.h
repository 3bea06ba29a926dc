#pragma once
#include <string>
#include <string_view>

// Text from outside (file names, words of a file) as a message may show it: a control
// character would split the message or reach the terminal as an escape sequence, a stray
// byte could be half a character. Those are shown as \xNN; everything else as it is.
// With keepUtf8, well-formed UTF-8 characters other than controls stay (names in the
// user's language); without it every byte from 0x80 on is escaped too.
std::string KivEscapedText(std::string_view text, bool keepUtf8);

// A file name in a message.
inline std::string KivShownName(std::string_view name) { return KivEscapedText(name, true); }
