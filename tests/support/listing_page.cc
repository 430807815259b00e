#include "support/listing_page.h"

#include <random>
#include <set>
#include <string_view>

#include "ascii.h"

namespace testsupport {

namespace {

const char* const kStreets[] = {"Harbour Road", "Mill Lane",      "Queen's Walk",  "Station Street",
                                "Elm Grove",    "Canal Side",     "Orchard Close", "Market Row",
                                "Beacon Hill",  "Willow Crescent"};
const char* const kTowns[] = {"Northbury",     "Eastwick",  "Lowfield",
                              "Ashford Green", "Kingsmere", "Redbridge Vale"};
const char* const kAgents[] = {"Parkside Lettings", "Crown & Key Estates", "Northgate Homes",
                               "Riverview Property", "Oak Tree Agents"};
const char* const kKinds[] = {"flat", "apartment", "maisonette", "studio flat", "penthouse"};

std::string thousands(int64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

template <size_t N>
const char* pick(std::mt19937& rng, const char* const (&list)[N]) {
  return list[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

int number(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

std::string hexID(std::mt19937& rng, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += hexDigit(static_cast<unsigned>(number(rng, 0, 15)));
  return s;
}

void head(std::string& out, std::mt19937& rng) {
  out +=
      "<!DOCTYPE html>\n<html lang=\"en-GB\" class=\"no-js\">\n<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Flats to rent in Northbury | Sample Property Portal</title>\n"
      "<meta name=\"description\" content=\"Find flats to rent in Northbury. Browse the latest "
      "properties to rent from local letting agents.\">\n"
      "<meta property=\"og:title\" content=\"Flats to rent in Northbury\">\n"
      "<meta property=\"og:type\" content=\"website\">\n"
      "<meta name=\"robots\" content=\"noindex, follow\">\n"
      "<link rel=\"canonical\" href=\"/rent/northbury\">\n";
  for (int i = 0; i < 40; ++i) {
    out += "<link rel=\"preload\" as=\"script\" href=\"/static/js/chunk-" + hexID(rng, 12) +
           ".js\" crossorigin>\n";
  }
  for (int i = 0; i < 12; ++i) {
    out += "<link rel=\"stylesheet\" href=\"/static/css/main-" + hexID(rng, 10) + ".css\">\n";
    out +=
        "<meta name=\"app:flag-" + std::to_string(i) + "\" content=\"" + hexID(rng, 24) + "\">\n";
  }
  out +=
      "<style>.price{font-weight:700}.card{display:flex;margin:0 0 1rem}"
      ".card img{width:100%}</style>\n"
      "<script>document.documentElement.className='js';</script>\n"
      "<noscript><img height=\"1\" width=\"1\" style=\"display:none\" alt=\"\" "
      "src=\"/tr?id=" +
      hexID(rng, 15) +
      "&amp;ev=PageView&amp;noscript=1\"/></noscript>\n"
      "</head>\n";
}

// The state the page's scripts start from: one long line of JSON, which also
// repeats each listing's price text (inside a script, so never extracted).
void inlineJSON(std::string& out, const std::vector<Listing>& listings, std::mt19937& rng) {
  out += "<script id=\"page-state\" type=\"application/json\">{\"results\":{\"properties\":[";
  for (size_t i = 0; i < listings.size(); ++i) {
    const Listing& l = listings[i];
    if (i > 0) out += ',';
    out += "{\"id\":" + std::to_string(l.id) + ",\"displayPrice\":\"" + l.price +
           "\",\"propertyUrl\":\"/properties/" + std::to_string(l.id) + "#/?channel=RES_" +
           l.channel + "\",\"images\":[";
    for (int k = 0; k < 60; ++k) {
      if (k > 0) out += ',';
      out += "{\"url\":\"/media/" + hexID(rng, 32) + ".jpeg\",\"caption\":\"Photo " +
             std::to_string(k + 1) + "\",\"width\":" + std::to_string(number(rng, 400, 1600)) + "}";
    }
    out += "],\"summary\":\"";
    for (int k = 0; k < 20; ++k) {
      out += "A bright ";
      out += pick(rng, kKinds);
      out += " close to ";
      out += pick(rng, kStreets);
      out += ". ";
    }
    out += "\"}";
  }
  out += "]},\"analytics\":{\"events\":[";
  for (int i = 0; i < 15000; ++i) {
    if (i > 0) out += ',';
    out += "{\"k\":\"" + hexID(rng, 16) + "\",\"v\":" + std::to_string(number(rng, 0, 99999)) + "}";
  }
  out += "]}}</script>\n";
}

void card(std::string& out, const Listing& l, size_t index, std::mt19937& rng) {
  std::string link = "/properties/" + std::to_string(l.id) + "#/?channel=RES_" + l.channel;
  std::string address =
      std::to_string(number(rng, 1, 240)) + " " + pick(rng, kStreets) + ", " + pick(rng, kTowns);
  int beds = number(rng, 1, 4);
  out += "<div class=\"result\" id=\"property-" + std::to_string(l.id) + "\" data-index=\"" +
         std::to_string(index) + "\">\n";
  out += "  <div class=\"card\">\n    <div class=\"card-media\">\n";
  out += "      <a class=\"card-gallery\" href=\"" + link + "\" tabindex=\"-1\">";
  for (int k = 0; k < 3; ++k) {
    out += "<img src=\"/media/" + hexID(rng, 32) + ".jpeg\" alt=\"Property photo " +
           std::to_string(k + 1) + "\" loading=\"lazy\" width=\"476\" height=\"317\">";
  }
  out += "</a>\n    </div>\n    <div class=\"card-body\">\n";
  if (l.headerLink) {
    out += "      <a class=\"card-heading\" data-test=\"property-header\" href=\"" + link +
           "\">\n        <h2 class=\"card-title\">\n          " + std::to_string(beds) +
           " bedroom " + pick(rng, kKinds) +
           " for rent\n        </h2>\n"
           "        <address class=\"card-address\" title=\"" +
           address + "\">\n          <meta content=\"" + address + "\"><span>" + address +
           "</span>\n        </address>\n      </a>\n";
  } else {
    out += "      <h2 class=\"card-title\">" + std::to_string(beds) +
           " bedroom flat for rent</h2>\n      <address>" + address + "</address>\n";
  }
  out += "      <div class=\"card-summary\"><span>";
  for (int k = 0; k < 3; ++k) {
    out += "Well presented ";
    out += pick(rng, kKinds);
    out += " with modern kitchen &amp; bathroom, close to ";
    out += pick(rng, kStreets);
    out += ". ";
  }
  out += "</span></div>\n    </div>\n    <div class=\"card-side\">\n";
  if (l.priceLink) {
    out +=
        "      <a class=\"card-price\" "
        "data-testid=\"property-price\" href=\"" +
        link +
        "\">\n        <div class=\"price-main\">\n          <span "
        "class=\"price-text\">" +
        l.price +
        "</span>\n        </div>\n        <div class=\"price-note\">"
        "<span>per month</span></div>\n      </a>\n";
  }
  out +=
      "    </div>\n    <div class=\"card-contact\">\n      <a "
      "class=\"card-agent\" "
      "href=\"/agents/" +
      std::to_string(number(rng, 1000, 9999)) +
      "\">"
      "<img src=\"/media/branch-" +
      hexID(rng, 8) + ".png\" alt=\"" + pick(rng, kAgents) +
      "\"></a>\n      <a class=\"card-phone\" href=\"tel:0" +
      std::to_string(number(rng, 100000000, 999999999)) +
      "\">Call</a>\n"
      "      <button type=\"button\" class=\"card-save\">Save</button>\n"
      "    </div>\n  </div>\n</div>\n";
}

void pagination(std::string& out) {
  out +=
      "<nav class=\"pager\" aria-label=\"Pages\">\n"
      "  <button class=\"pager-prev\" disabled>"
      "<span>Previous</span></button>\n  <div class=\"pager-select\"><select>";
  for (int i = 1; i <= 42; ++i) {
    out +=
        "<option value=\"" + std::to_string((i - 1) * 24) + "\">" + std::to_string(i) + "</option>";
  }
  out += "</select></div>\n";
  for (int i = 2; i <= 6; ++i) {
    out += "  <a class=\"pager-page\" href=\"?index=" + std::to_string((i - 1) * 24) + "\">" +
           std::to_string(i) + "</a>\n";
  }
  out +=
      "  <a class=\"pager-next\" href=\"?index=24\">"
      "<span>Next</span></a>\n</nav>\n";
}

void footer(std::string& out) {
  out += "<footer class=\"footer\">\n  <ul class=\"footer-links\">\n";
  const char* const sections[] = {"About us", "Careers",      "Help",    "Privacy",
                                  "Cookies",  "Terms of use", "Sitemap", "Agents' area"};
  for (const char* s : sections) {
    out += std::string("    <li><a href=\"/info/") + s[0] + ".html\">" + s + "</a></li>\n";
  }
  out +=
      "  </ul>\n  <p class=\"footer-copyright\">&copy; Sample Property Portal Ltd. Prices shown "
      "are "
      "as advertised by the agent.</p>\n</footer>\n";
}

}  // namespace

std::vector<Listing> makeListings(unsigned seed, size_t n) {
  std::mt19937 rng(seed);
  std::vector<Listing> listings;
  std::set<int64_t> used;
  while (listings.size() < n) {
    int digits = number(rng, 6, 9);
    int64_t lo = 1;
    for (int i = 1; i < digits; ++i) lo *= 10;
    int64_t id = std::uniform_int_distribution<int64_t>(lo, lo * 10 - 1)(rng);
    if (!used.insert(id).second) continue;
    Listing l;
    l.id = id;
    l.price = "\xC2\xA3" + thousands(number(rng, 55, 480) * 10) + " pcm";
    listings.push_back(l);
  }
  return listings;
}

std::string makeListingPage(const std::vector<Listing>& listings, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(760 * 1024);
  head(out, rng);
  out +=
      "<body class=\"search-results\">\n"
      "<noscript><iframe src=\"/tags/ns.html?id=" +
      hexID(rng, 8) +
      "\" height=\"0\" "
      "width=\"0\" style=\"display:none;visibility:hidden\"></iframe></noscript>\n"
      "<header class=\"site-header\"><a class=\"logo\" href=\"/\">Sample Property Portal</a>"
      "<nav><a href=\"/buy\">Buy</a> <a href=\"/rent\">"
      "Rent</a> <a href=\"/sign-in\">Sign in</a></nav></header>\n";
  inlineJSON(out, listings, rng);
  out +=
      "<main id=\"main\">\n<div class=\"results-header\"><h1 class=\"results-title\">Flats to "
      "rent in Northbury</h1><span class=\"result-count\">1,004</span> "
      "results</div>\n<div id=\"results\">\n";
  for (size_t i = 0; i < listings.size(); ++i) card(out, listings[i], i, rng);
  out += "</div>\n";
  pagination(out);
  out += "</main>\n";
  footer(out);
  out += "<script src=\"/static/js/main-" + hexID(rng, 12) +
         ".js\" defer></script>\n"
         "</body>\n</html>\n";
  return out;
}

}  // namespace testsupport
