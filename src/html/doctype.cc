#include "html/doctype.h"

#include <string_view>

#include "html/chars.h"

namespace html {
namespace {

// The doctype public identifiers that put a document in quirks mode when
// they start its public identifier (compared ignoring ASCII case).
constexpr std::string_view kQuirkyPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

}  // namespace

Quirks quirksOf(const Token& t) {
  std::string_view pub = t.publicId;
  std::string_view sys = t.systemId;
  if (t.forceQuirks || t.name != "html") return Quirks::Full;
  if (t.hasPublicId) {
    if (equalsIgnoreCase(pub, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
        equalsIgnoreCase(pub, "-/W3C/DTD HTML 4.0 Transitional/EN") ||
        equalsIgnoreCase(pub, "HTML")) {
      return Quirks::Full;
    }
    for (std::string_view p : kQuirkyPublicPrefixes) {
      if (startsWithIgnoreCase(pub, p)) return Quirks::Full;
    }
  }
  if (t.hasSystemId &&
      equalsIgnoreCase(sys, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd")) {
    return Quirks::Full;
  }
  if (t.hasPublicId) {
    bool html401 = startsWithIgnoreCase(pub, "-//W3C//DTD HTML 4.01 Frameset//") ||
                   startsWithIgnoreCase(pub, "-//W3C//DTD HTML 4.01 Transitional//");
    if (html401 && !t.hasSystemId) return Quirks::Full;
    if (startsWithIgnoreCase(pub, "-//W3C//DTD XHTML 1.0 Frameset//") ||
        startsWithIgnoreCase(pub, "-//W3C//DTD XHTML 1.0 Transitional//") || html401) {
      return Quirks::Limited;
    }
  }
  return Quirks::No;
}

}  // namespace html
