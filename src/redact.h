// Keeps secrets out of what the process writes: the bot token, the
// passwords in addresses (listing addresses and proxies alike), and the
// addresses whose path is itself a key (the ping address).
#pragma once

#include <string>
#include <string_view>

// The text with the token replaced by "<token>" wherever it shows as the
// token, and nowhere else, so that no token, however short or common,
// garbles the rest of a line. The token shows in the Bot API's address,
// "/bot" TOKEN "/", which is always masked, also with bytes of the token
// percent-encoded as libcurl may write them ("/bot%20/"). Elsewhere (a
// refusal that repeats the token, an address that did not parse) only a
// token of the Bot API's form, the bot's number, ':' and a secret of
// letters, digits, '_' and '-', is masked, and only where it stands as a
// word of its own, not inside a longer word, number or address: a token of
// blanks, a letter or a word is ordinary text there. The text as it is
// when the token is empty.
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

// The text with `address`, an address whose path or query is a key (as a
// ping address's is), masked: the address itself, wherever it occurs, reads
// "scheme://host/***" (its host with the port, if any; user, password,
// path, query and fragment left out), its path, query and fragment read
// "/***" wherever else they occur (unless they are only "/"), and its
// password "***" (maskPassword). So maskSecretAddress(address, address) is
// the address as it may be shown. An address without "://" is a secret as
// a whole: "***". The text as it is when the address is empty.
std::string maskSecretAddress(std::string text, std::string_view address);
