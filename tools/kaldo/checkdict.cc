// Dictionary checks beyond what reading it already refuses: fields and
// links naming each other, owner fields of the owner's type, the link
// table grouped by member record type as lnkfirst describes it, the words
// of each record shared out without overlap among the record header, the
// fields and the link areas; and the password file upasswd beside the
// database, whose records name fields of this dictionary.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "include/types.h"
#include "loop/access.h"
#include "tools/kaldo/check.h"

namespace {
constexpr int RECHDRWORDS = 2;  // words 1-2: record type and status or free link
constexpr int KEYWORD = 3;      // the primary key starts at word 3

std::string num(int64_t v) { return std::to_string(v); }

// Every word of a record has one owner: the record header, a field, or a
// link area.  Each claim outside the record or on a word already taken is
// one problem.
void cklayout(ckstate& st) {
  const tbdict& d = st.t.d;
  for (int16_t rt = 1; rt <= d.nrec; ++rt) {
    const int16_t rl = d.reclen[static_cast<size_t>(rt)];
    if (rl < RECHDRWORDS) continue;  // refused when the dictionary was read
    std::vector<std::string> owner(static_cast<size_t>(rl) + 1);
    const std::string rn = "dictionary: record type " + st.rtn(rt) + ": ";
    auto claim = [&](const std::string& what, int64_t from, int64_t words) {
      if (words < 1 || from < 1 || from + words - 1 > rl) {
        st.problem(rn + what + " at words " + num(from) + " ... " + num(from + words - 1) +
                   " lies outside its record of " + num(rl) + " words");
        return;
      }
      for (int64_t w = from; w < from + words; ++w) {
        std::string& o = owner[static_cast<size_t>(w)];
        if (!o.empty()) {
          st.problem(rn + what + " overlaps " + o + " at word " + num(w));
          return;
        }
        o = what;
      }
    };
    claim("the record header", 1, RECHDRWORDS);
    for (int16_t f = 1; f <= d.nfld; ++f) {
      const fldent& fe = d.fldtab[static_cast<size_t>(f)];
      if (fe.f_rt != rt || fe.f_typ == T_COMBINED) continue;
      claim("field " + num(f), fe.f_off, (d.fsize[static_cast<size_t>(f)] + 1) / 2);
    }
    for (int16_t l = 1; l <= d.nlink; ++l) {
      const lnkent& le = d.lnktab[static_cast<size_t>(l)];
      if (le.l_owner == rt) claim("the owner area of link " + num(l), le.l_ownoff, LINKAREA);
      if (le.l_memfld >= 1 && le.l_memfld <= d.nfld && d.fldtab[static_cast<size_t>(le.l_memfld)].f_rt == rt)
        claim("the member area of link " + num(l), le.l_memoff, LINKAREA);
    }
    const int16_t k = d.keyfld[static_cast<size_t>(rt)];
    if (k != 0 && (k < 1 || k > d.nfld || d.fldtab[static_cast<size_t>(k)].f_rt != rt ||
                   d.fldtab[static_cast<size_t>(k)].f_off != KEYWORD))
      st.problem(rn + "key field " + num(k) + " is not a field of the type at word " + num(KEYWORD));
  }
}

// upasswd: absent, or a file of whole records (the last may lack its line
// end) each naming a plain field of the dictionary.
void ckpasswd(ckstate& st) {
  const std::string path = (st.dir.empty() ? std::string(".") : st.dir) + "/upasswd";
  struct stat sb;
  if (lstat(path.c_str(), &sb) != 0) return;
  if (!S_ISREG(sb.st_mode)) {
    st.problem("upasswd: is not a regular file");
    return;
  }
  if (sb.st_size > static_cast<off_t>(PWRECLEN) * PWMAXREC) {
    st.problem("upasswd: " + num(sb.st_size) + " bytes, more than " + num(PWMAXREC) + " records");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    st.problem("upasswd: cannot be read");
    return;
  }
  size_t p = 0;
  int32_t recno = 0;
  for (; p + PWRECLEN - 1 <= text.size(); p += PWRECLEN) {
    ++recno;
    int32_t f = pwrecfld(text.data() + p);
    if (f < 1 || f > st.t.d.nfld || st.t.d.fldtab[static_cast<size_t>(f)].f_typ == T_COMBINED)
      st.problem("upasswd, record " + num(recno) + ": field number " + num(f) + " is not a field of the dictionary");
  }
  if (p < text.size())
    st.problem("upasswd: record " + num(recno + 1) + " is cut short at " + num(text.size() - p) + " bytes");
}
}  // namespace

void ckdict(ckstate& st) {
  const tbdict& d = st.t.d;
  for (int16_t f = 1; f <= d.nfld; ++f) {
    int16_t l = d.fldtab[static_cast<size_t>(f)].f_link;
    if (l != 0 && d.lnktab[static_cast<size_t>(l)].l_memfld != f)
      st.problem("dictionary: field " + num(f) + " names link " + num(l) +
                 ", whose referencing field is " + num(d.lnktab[static_cast<size_t>(l)].l_memfld));
  }
  for (int16_t l = 1; l <= d.nlink; ++l) {
    const lnkent& le = d.lnktab[static_cast<size_t>(l)];
    if (d.fldtab[static_cast<size_t>(le.l_memfld)].f_link != l)
      st.problem("dictionary: link " + num(l) + ": its referencing field " + num(le.l_memfld) +
                 " names link " + num(d.fldtab[static_cast<size_t>(le.l_memfld)].f_link));
    if (le.l_ownfld != 0 && d.fldtab[static_cast<size_t>(le.l_ownfld)].f_rt != le.l_owner)
      st.problem("dictionary: link " + num(l) + ": owner field " + num(le.l_ownfld) +
                 " is not a field of the owner record type");
  }
  // lnkfirst: the links of member type rt run from lnkfirst[rt] up to the
  // next non-zero entry, and hold exactly the links whose member is rt.
  std::vector<int16_t> member(static_cast<size_t>(d.nlink + 1), 0);
  for (int16_t rt = 1; rt <= d.nrec; ++rt) {
    int16_t a = d.lnkfirst[static_cast<size_t>(rt)];
    if (a == 0) continue;
    if (a < 0 || a > d.nlink) {
      st.problem("dictionary: lnkfirst of record type " + num(rt) + " is " + num(a));
      continue;
    }
    int16_t b = d.nlink + 1;
    for (int16_t n = rt + 1; n <= d.nrec + 1; ++n) {
      int16_t v = d.lnkfirst[static_cast<size_t>(n)];
      if (v != 0) {
        b = v;
        break;
      }
    }
    for (int16_t l = a; l < b && l <= d.nlink; ++l) member[static_cast<size_t>(l)] = rt;
  }
  for (int16_t l = 1; l <= d.nlink; ++l) {
    int16_t mrt = d.fldtab[static_cast<size_t>(d.lnktab[static_cast<size_t>(l)].l_memfld)].f_rt;
    if (member[static_cast<size_t>(l)] != mrt)
      st.problem("dictionary: link " + num(l) + " of member record type " + num(mrt) +
                 " lies outside that type's lnkfirst range");
  }
  cklayout(st);
  ckpasswd(st);
}
