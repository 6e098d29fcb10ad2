// The command line of ksort: option clusters (-u -r -n -t c -o file -S size),
// keys "+m[rn] [-n[rn]]" counted from 0, "--" and input files.  Nothing is
// opened here, so a malformed line touches no file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/ksort/ksort.h"

const char ksusage[] =
    "usage: ksort [-nru] [-t c] [-o file] [-S size] [+pos1[nr] [-pos2]]... [file...]\n";

namespace {
bool isdig(char c) { return c >= '0' && c <= '9'; }

// A field number and its flags ("2rn"); 0 or -1.
int keypos(const char* s, int32_t& pos /*out*/, kskey& k /*in-out*/) {
  if (!isdig(*s)) return -1;
  int64_t v = 0;
  for (; isdig(*s); ++s) {
    v = v * 10 + (*s - '0');
    if (v > KS_MAXFIELD) return -1;
  }
  for (; *s; ++s) {
    if (*s == 'n') k.k_num = true;
    else if (*s == 'r') k.k_rev = true;
    else return -1;
  }
  pos = static_cast<int32_t>(v);
  return 0;
}

// The separator argument: one byte, "\t", "\\" or an octal escape "\011".
int sepchar(const char* s, int& sep /*out*/) {
  if (s[0] == 0) return -1;
  if (s[1] == 0) {
    sep = static_cast<unsigned char>(s[0]);
    return 0;
  }
  if (s[0] != '\\') return -1;
  if (s[1] == 't' && s[2] == 0) sep = '\t';
  else if (s[1] == '\\' && s[2] == 0) sep = '\\';
  else {
    int v = 0, i = 1;
    for (; i <= 3 && s[i] >= '0' && s[i] <= '7'; ++i) v = v * 8 + (s[i] - '0');
    if (i == 1 || s[i] != 0 || v > 255) return -1;
    sep = v;
  }
  return 0;
}

// "-S" size: digits with an optional b, k, m or g suffix; plain is bytes.
int budget(const char* s, int64_t& b /*out*/) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, 10);
  if (!isdig(*s) || errno != 0) return -1;
  int shift = 0;
  switch (*end) {
    case 0: case 'b': case 'B': break;
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: return -1;
  }
  if (*end && end[1]) return -1;
  if (v == 0) return -1;
  if (v > static_cast<unsigned long long>(KS_MAXBUDGET) >> shift) v = static_cast<unsigned long long>(KS_MAXBUDGET) >> shift;
  b = static_cast<int64_t>(v) << shift;
  if (b < KS_MINBUDGET) b = KS_MINBUDGET;
  return 0;
}
}  // namespace

int ksargs(int argc, char* const argv[], ksopts& o, std::string& err) {
  o = ksopts{};
  bool grev = false, gnum = false, seensep = false, onlyfiles = false;
  bool openkey = false;  // the last argument was "+m", so "-n" may end it
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool endsopen = openkey;
    openkey = false;
    if (onlyfiles || a[0] == 0 || (a[0] == '-' && a[1] == 0) ||
        (a[0] != '-' && !(a[0] == '+' && isdig(a[1])))) {
      o.o_files.push_back(a);
      continue;
    }
    if (a[0] == '+') {
      kskey k;
      if (keypos(a + 1, k.k_beg, k) != 0) return err = std::string("bad key ") + a, -1;
      o.o_keys.push_back(k);
      openkey = true;
      continue;
    }
    if (isdig(a[1])) {
      if (!endsopen) return err = std::string("key end without a key start: ") + a, -1;
      if (keypos(a + 1, o.o_keys.back().k_end, o.o_keys.back()) != 0)
        return err = std::string("bad key end ") + a, -1;
      continue;
    }
    if (a[1] == '-' && a[2] == 0) {
      onlyfiles = true;
      continue;
    }
    for (const char* p = a + 1; *p; ++p) {
      char c = *p;
      if (c == 'u') { o.o_uniq = true; continue; }
      if (c == 'r') { grev = true; continue; }
      if (c == 'n') { gnum = true; continue; }
      if (c != 't' && c != 'o' && c != 'S') return err = std::string("unknown option -") + c, -1;
      // The option's value is the rest of this argument or the next one.
      const char* v = p[1] ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!v) return err = std::string("option -") + c + " needs a value", -1;
      if (c == 't') {
        int sep = 0;
        if (sepchar(v, sep) != 0 || (seensep && sep != o.o_sep))
          return err = std::string("bad separator ") + v, -1;
        o.o_sep = sep;
        seensep = true;
      } else if (c == 'o') {
        if (*v == 0) return err = "empty output file name", -1;
        if (o.o_hasout && o.o_out != v) return err = "one output file only", -1;
        o.o_hasout = true;
        o.o_out = v;
      } else if (budget(v, o.o_budget) != 0) {
        return err = std::string("bad size ") + v, -1;
      }
      break;
    }
  }
  // Global -n and -r apply to keys without flags of their own, and to the
  // whole line when no key is given.
  if (o.o_keys.empty()) o.o_keys.push_back(kskey{});
  for (kskey& k : o.o_keys) {
    if (!k.k_num && !k.k_rev) {
      k.k_num = gnum;
      k.k_rev = grev;
    }
  }
  if (o.o_files.empty()) o.o_files.push_back("-");
  return 0;
}

int kscmdline(int argc, char* const argv[], ksopts& o) {
  std::string err;
  if (ksargs(argc, argv, o, err) == 0) return 0;
  kserror("%s", err.c_str());
  std::fputs(ksusage, stderr);
  return KS_FAIL;
}
