// What a user reads about a line, the same on every system.
#ifndef PC_HOST_LINES_LINE_WORDS_H
#define PC_HOST_LINES_LINE_WORDS_H

namespace pc::host::line_words {

// A device or connection lost without an error of its own: unplugged, or hung up.
inline constexpr char kWentAway[] = "went away (unplugged, or the far end hung up)";

// An rfc2217:// server that did not answer the Telnet negotiation in time.
inline constexpr char kUnanswered[] = "does not answer the Telnet negotiation (not a Telnet port?)";
// An rfc2217:// server that refused the Com Port Control Option while breaks are needed.
inline constexpr char kRefusesOption[] =
    "refuses the Com Port Control Option, so it cannot send a break; make it an RFC 2217 port "
    "(ser2net: accepter telnet(rfc2217),tcp,PORT), or run with -b";

}  // namespace pc::host::line_words

#endif
