#include "redact.h"

#include <algorithm>

#include "ascii.h"

namespace {

// The text with every occurrence of `what` (not empty) replaced, from left
// to right, by `with`.
std::string replaceAll(const std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out += with;
    from = at + what.size();
  }
  out.append(text, from);
  return out;
}

// The "user:password" of an address, or "" when it has no password.
std::string_view userAndPassword(std::string_view address) {
  size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = address.find_first_of("/?#", start);
  std::string_view authority =
      address.substr(start, end == std::string_view::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon + 1 == userinfo.size()) return {};
  return userinfo;
}

// The length the token takes in `text` at `at`, 0 when it is not there.
// Each byte may be written as itself or percent-encoded, as libcurl writes
// an address it has tidied (a blank as %20); a '%' of the token itself is
// taken as itself first, as libcurl leaves it.
size_t tokenAt(std::string_view text, size_t at, std::string_view token) {
  size_t i = at;
  for (char c : token) {
    if (i < text.size() && text[i] == c) {
      i++;
    } else if (i + 2 < text.size() && text[i] == '%' && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0 &&
               hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]) ==
                   static_cast<unsigned char>(c)) {
      i += 3;
    } else {
      return 0;
    }
  }
  return i - at;
}

// The characters of a Bot API token's secret part.
bool secretChar(char c) { return isDigitASCII(c) || isLetterASCII(c) || c == '_' || c == '-'; }

// The characters that, before a token in text, make it the end of a
// longer word, number or address ("1:ab" in "fe80::1:abcd" or
// "10.0.0.1:ab"). After it, a secret's character alone does: a token
// may end a sentence or a field.
bool beforeWord(char c) { return secretChar(c) || c == ':' || c == '.'; }

// Whether the token has the form of a Bot API token, the bot's number, a
// colon and a secret of letters, digits, '_' and '-'
// ("123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11"): a word that ordinary
// text does not hold. Any other token (a blank, a letter, a common word)
// would be found all over an error line.
bool botAPITokenForm(std::string_view token) {
  size_t colon = token.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == token.size()) return false;
  for (size_t i = 0; i < token.size(); i++) {
    char c = token[i];
    bool ok = i < colon ? isDigitASCII(c) : i == colon || secretChar(c);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string maskToken(std::string text, std::string_view token) {
  if (token.empty()) return text;
  const bool botForm = botAPITokenForm(token);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The address: "/bot" TOKEN "/", always.
    if (text.compare(i, 4, "/bot") == 0) {
      size_t n = tokenAt(text, i + 4, token);
      if (n > 0 && i + 4 + n < text.size() && text[i + 4 + n] == '/') {
        out += "/bot<token>";
        i += 4 + n;
        continue;
      }
    }
    // Anywhere else only a token of the Bot API's form, standing as a word
    // of its own (the token, or the token repeated).
    if (botForm && (i == 0 || !beforeWord(text[i - 1]))) {
      size_t end = i, count = 0;
      for (size_t n; (n = tokenAt(text, end, token)) > 0; end += n) count++;
      if (count > 0 && (end == text.size() || !secretChar(text[end]))) {
        for (; count > 0; count--) out += "<token>";
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string maskPassword(std::string text, std::string_view address) {
  std::string_view userinfo = userAndPassword(address);
  if (userinfo.empty()) return text;
  std::string masked(userinfo.substr(0, userinfo.find(':') + 1));
  masked += "***";
  return replaceAll(text, userinfo, masked);
}

std::string maskSecretAddress(std::string text, std::string_view address) {
  if (address.empty()) return text;
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return replaceAll(text, address, "***");
  const size_t start = scheme + 3;
  const size_t end = std::min(address.find_first_of("/?#", start), address.size());
  std::string_view authority = address.substr(start, end - start);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string shown(address.substr(0, start));
  shown += authority;
  shown += "/***";
  text = replaceAll(text, address, shown);
  if (std::string_view rest = address.substr(end); rest.size() > 1) {
    text = replaceAll(text, rest, "/***");
  }
  return maskPassword(std::move(text), address);
}
