// The listing site, all the watcher knows of it in one place: which
// anchors of a search-result page are listings, how a listing's link gives
// its number, and where a flat's own page is (the base address, fixed by
// the build or given at start-up in VANDREL_SITE_BASE, and the property
// path).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "flat.h"
#include "html/node.h"

// The build's base address (-DVANDREL_SITE_BASE): scheme and host, without a
// trailing slash.
extern const char* const kSiteBase;

// Where the site's pages are. Made at start-up and only read afterwards.
struct site {
  // Scheme and host (and port), without a trailing slash.
  std::string Base = kSiteBase;

  // The flat's property-page address: Base, then "/properties/", then the
  // ID in decimal.
  std::string URL(const flat& f) const;
};

// Checks a base address given as the value of VANDREL_SITE_BASE and gives it
// back without its trailing slash: "http://" or "https://" (the scheme in any
// letter case), then a host, then ":PORT" if needed, then at most one "/".
// The text is kept as it was given. A host is
//   - a name: dot-separated labels of ASCII letters, digits, '-' and '_',
//     none empty (so no trailing dot), none starting or ending with '-',
//     at most 63 bytes each and 253 in all, the last one not all digits;
//   - an IPv4 address: four decimal parts from 0 to 255, without leading
//     zeros (which some resolvers read as octal);
//   - or an IPv6 address in brackets ("[::1]") that parses as one.
// A port is one to five decimal digits of a number from 1 to 65535. A user
// or password, a path, a query or a fragment are refused. The error is the
// whole line to show: `invalid VANDREL_SITE_BASE "ftp://x": want http:// or
// https:// and a host`, with the value quoted and any password in it masked.
Result<std::string> parseSiteBase(std::string_view value);

// The site as the environment sets it: the build's base address when
// `value` (VANDREL_SITE_BASE's) is null or empty, else `value` checked by
// parseSiteBase(), whose error it gives.
Result<site> siteFromEnvironment(const char* value);

// Whether `n` is one of the site's listing anchors: an `a` element with
// data-testid="property-price", or with data-test="property-header" and a
// non-empty href. Attributes count by local name in any namespace: an
// anchor in SVG or MathML has its link in xlink:href.
bool isListingAnchor(const html::Node& n);

// The listing number in a listing's link such as
// "/properties/123#/?channel=RES_LET": after an optional "/properties/", a
// decimal int64 with an optional sign, then optionally
// "#/?channel=RES_LET" or "#/?channel=RES_BUY"; nothing else.
Result<int64_t> parseID(std::string_view link);
