// The schema model read by parseschema and laid out by mkdb: record
// types with their fields, keys and links, and the indexes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int MAXFLDNAME = 44;   // stored field name bytes
constexpr int MAXSTRLEN = 255;   // longest STRING
constexpr int MAXIDXPART = 8;    // key parts of one index
constexpr int MAXIDXKEY = 239;   // encoded index key bytes
constexpr int MAXINDEX = 999;    // index files are named bt%.3d.idx

struct sfield {
  std::string name;
  int line = 0;
  int16_t typ = 0;          // type code
  int16_t len = 0;          // declared length (word 2 of the field entry)
  int16_t width = 0;        // storage bytes (combined: the view's length)
  bool key = false;
  std::string owner;        // link OWNER, empty for none
  std::vector<int> parts;   // combined: indexes of the parts in the record's fields
  // Filled by the layout.
  int16_t off = 0;          // word offset
  int16_t num = 0;          // field number
  int16_t link = 0;         // link number when this is a referencing field
};

struct srec {
  std::string name;
  int line = 0;
  int32_t cap = 0;
  std::vector<sfield> fields;  // in declaration order
  int key = -1;                // index of the key field (plain or combined)
  // Filled by the layout.
  int16_t reclen = 0;
  int32_t perext = 0;
};

struct spart {
  int fld;     // index in the record's fields
  bool desc;
};

struct sindex {
  int line = 0;
  std::string rec;
  int rt = 0;  // record type number (1-based), resolved after parsing
  std::vector<std::string> names;
  std::vector<spart> parts;
  bool unique = false;
};

struct schema {
  std::vector<srec> recs;
  std::vector<sindex> idx;
};

// Read the schema text.  Returns true, or false with msg "FILE:LINE: message".
bool parseschema(const std::string& text, const std::string& fname, schema& out /*out*/,
                 std::string& msg /*out*/);

// Key bytes of a field in an index key.
int idxkeybytes(const sfield& f);
