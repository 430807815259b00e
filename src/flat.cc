#include "flat.h"

#ifndef VANDREL_SITE_BASE
#error "VANDREL_SITE_BASE must be set by the build"
#endif

const char* const kSiteBase = VANDREL_SITE_BASE;

std::string flat::URL() const {
  return std::string(kSiteBase) + "/properties/" + std::to_string(ID);
}

int compareID(const flat& a, const flat& b) {
  if (a.ID < b.ID) return -1;
  if (a.ID > b.ID) return 1;
  return 0;
}
