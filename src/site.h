// The listing site's base address, which every flat's property-page
// address starts with: the one the build fixed, or one given at start-up in
// VANDREL_SITE_BASE.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

// The build's base address (-DVANDREL_SITE_BASE): scheme and host, without a
// trailing slash. The default of siteBase().
extern const char* const kSiteBase;

// The base address in use: kSiteBase until useSiteBase() changes it.
std::string_view siteBase();

// Makes `base` the base address in use. Called at start-up, before anything
// reads siteBase() from another thread.
void useSiteBase(std::string base);

// Checks a base address given as the value of VANDREL_SITE_BASE and gives it
// back without its trailing slash: "http://" or "https://" (the scheme in any
// letter case), then a host, then ":PORT" if needed, then at most one "/".
// The text is kept as it was given. A host is a name of ASCII letters,
// digits, '-', '.' and '_', or an IPv6 address in brackets ("[::1]"); a port
// is decimal digits of a number from 1 to 65535. A user or password, a path,
// a query or a fragment are refused. The error is the whole line to show:
// `invalid VANDREL_SITE_BASE "ftp://x": want http:// or https:// and a
// host`, with the value quoted and any password in it masked.
Result<std::string> parseSiteBase(std::string_view value);

// Uses the base address given in VANDREL_SITE_BASE, `value` (null or empty
// when unset: the base address in use stays), or gives parseSiteBase()'s
// error and changes nothing.
Result<void> configureSiteBase(const char* value);
