// SQL and sqlite3 side by side: a batch of statements written in both
// dialects, each followed by a query of a marker row so that both outputs
// split at the same places, the split itself, and the system's dates in
// the forms it reads and shows.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

inline bool havesqlite() { return std::system("sqlite3 -version >/dev/null 2>&1") == 0; }

// The two scripts of a batch.  SQL's prints no page headings; the marker
// query of each side prints the marker row alone.
struct twinbatch {
  std::string k, q;  // SQL's script, sqlite3's
  std::string markk, markq;

  // markquery: SQL's query of the marker row; qhead opens sqlite3's script.
  twinbatch(const std::string& markquery, long mark, const std::string& qhead = "")
      : k("lines 0\n"), q(qhead), markk(markquery + "/\n"), markq("SELECT " + std::to_string(mark) + ";\n") {}

  // One statement: ks without its closing '/', qs with its closing ';'.
  void add(const std::string& ks, const std::string& qs) {
    k += ks + "/\n" + markk;
    q += qs + markq;
  }
};

// The output of a batch cut at its marker lines: a list of lines per
// statement, each line in the form norm gives it (the marker is known in
// that form too); with dropempty, lines whose form is empty are left out.
template <class F>
std::vector<std::vector<std::string>> splitatmark(const std::string& text, const std::string& mark, F norm,
                                                  bool dropempty = false) {
  std::vector<std::vector<std::string>> res(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string n = norm(line);
    if (n == mark) {
      res.emplace_back();
      continue;
    }
    if (!dropempty || !n.empty()) res.back().push_back(n);
  }
  return res;
}

// A date from the day number the system stores (0 is 16 November 1989):
// the text to type, with a four-digit year, or with shown the text SQL
// prints, with two.
inline std::string datetext(int dn, bool shown = false) {
  using namespace std::chrono;
  year_month_day ymd{sys_days{year{1989} / November / 16} + days{dn}};
  char b[16];
  int y = int(ymd.year());
  std::snprintf(b, sizeof b, "%02u/%02u/%0*d", unsigned(ymd.month()), unsigned(ymd.day()), shown ? 2 : 4,
                shown ? y % 100 : y);
  return b;
}

}  // namespace e2e
