// The field-list file: one line of field names, each but the first preceded
// by the separator, ended by one more separator.  Names resolve among the
// fields of the record type that are not combined.
#include "include/types.h"
#include "tools/tbload/tbload.h"

int fldlist(const std::string& text, char sep, const tbdict& d, int16_t rt,
            std::vector<int16_t>& flds, std::string& msg) {
  flds.clear();
  size_t end = text.find('\n');
  std::string line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<piece> names;
  splitrow(line.data(), line.size(), sep, names);
  for (const piece& pc : names) {
    std::string name = line.substr(pc.p_at, pc.p_len);
    int16_t found = 0;
    for (int16_t f = 1; f <= d.nfld && name.size() > 0; ++f) {
      const fldent& fe = d.fldtab[static_cast<size_t>(f)];
      if (fe.f_rt == rt && fe.f_typ != T_COMBINED && d.fldname[static_cast<size_t>(f)] == name) {
        found = f;
        break;
      }
    }
    if (found == 0) {
      msg = "field list: no field \"" + name + "\" in " + d.rtname[static_cast<size_t>(rt)];
      return -1;
    }
    for (int16_t g : flds)
      if (g == found) {
        msg = "field list: field \"" + name + "\" is named twice";
        return -1;
      }
    flds.push_back(found);
  }
  if (flds.empty()) {
    msg = "field list names no field";
    return -1;
  }
  return 0;
}
