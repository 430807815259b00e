// Keeps secrets out of what the process writes: the bot token, and the
// passwords in addresses (listing addresses and proxies alike).
#pragma once

#include <string>
#include <string_view>

// The text with every occurrence of the token replaced by "<token>"; the
// text as it is when the token is empty.
std::string maskToken(std::string text, std::string_view token);

// The text with the password of `address` replaced by "***" wherever the
// address's "user:password" occurs, so that the address itself reads
// "http://user:***@host/". The password is what follows the first ':' of
// the user part: everything before the last '@' of the authority (which
// starts after "scheme://", or at the start when there is no scheme, and
// ends at the first '/', '?' or '#'). Works on addresses that do not
// parse, such as "http://user:secret@[::1". The text as it is when the
// address holds no password.
std::string maskPassword(std::string text, std::string_view address);
