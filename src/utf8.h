// UTF-8 text as the Bot API measures it: the valid sequences of a text, the
// UTF-16 code units it takes, and where to cut it so that it fits a limit.
// A byte that is not part of a valid sequence counts as one unit, as the
// U+FFFD that stands for it; a cut never falls inside a valid sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest chat message the Bot API takes, in UTF-16 code units. Every
// message the watcher sends is made to fit it: a flat's (messenger.h) and
// the page-health alerts and recoveries (health.h).
inline constexpr size_t kMessageUnits = 4096;

// What ends a text that was shortened: U+2026, one unit.
inline constexpr std::string_view kEllipsis = "\u2026";

// The length of the valid UTF-8 sequence that starts at s[i] (a byte of
// 0x80 or more), or 0 when that byte does not start one: overlong forms,
// encoded surrogates and code points past U+10FFFF are not valid.
size_t utf8Length(std::string_view s, size_t i);

// The UTF-16 code units of the text: two for a character outside the Basic
// Multilingual Plane (a four-byte sequence), one for any other character
// and one for each byte that is not part of a valid sequence.
size_t utf16Units(std::string_view text);

// The longest prefix of the text that takes at most `maxUnits` units and
// ends at a character boundary.
std::string_view prefixWithinUnits(std::string_view text, size_t maxUnits);

// The text itself when it takes at most `maxUnits` units; otherwise its
// longest prefix within `maxUnits` - 1 units followed by kEllipsis, or
// nothing when `maxUnits` is 0. The result never takes more than `maxUnits`.
std::string shortenedTo(std::string_view text, size_t maxUnits);
