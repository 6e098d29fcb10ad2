// Field passwords for the tests: the scramble of a password as unlock
// computes it, and one upasswd record made of scrambles and groups.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "loop/access.h"

namespace e2e {

// The scramble of password under the table t.
inline std::string scr(const char* password, const pwtable& t = pwdefault) {
  char key[PWKEYLEN + 1];
  char out[PWLEN];
  EXPECT_EQ(pwkey(password, key), 0);
  EXPECT_EQ(pwscramblet(t, key, out), 0);
  return std::string(out, PWLEN);
}

// One upasswd record of field f, as an older tool may have left it; null
// passwords and groups are blank.
inline std::string pwrec(int f, const char* rd, const char* rg, const char* wr, const char* wg,
                         const pwtable& t = pwdefault) {
  char num[8];
  std::snprintf(num, sizeof num, "%5d", f);
  auto pad = [](const char* s, size_t n) {
    std::string v = s ? s : "";
    v.resize(n, ' ');
    return v;
  };
  std::string r = num;
  r += (rd ? scr(rd, t) : std::string(PWLEN, ' ')) + " " + pad(rg, PWGRPLEN) + " ";
  r += (wr ? scr(wr, t) : std::string(PWLEN, ' ')) + " " + pad(wg, PWGRPLEN) + "\n";
  EXPECT_EQ(r.size(), static_cast<size_t>(PWRECLEN));
  return r;
}

}  // namespace e2e
