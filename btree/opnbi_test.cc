// Making an index current: header validation against field.idx and the
// dictionary, the table of 5 open index files, and the header write-back.
#include "btree/bttestfix.h"

namespace {
class btopn : public btfix {};

// IDs 3 and 4 are left out and 6 is the highest; the cases for ID 3 (no definition) and ID 7 (too
// high) rest on this. Index 2 has an ascending part followed by a descending one, so a wrong
// direction can be tried both ways.
const std::vector<tindex> ixs = {
    {1, {{F_INT, true}}, false},
    {2, {{F_STR, true}, {F_INT, false}}, true},
    {5, {{F_LSTR1, true}, {F_LSTR2, true}}, true},
    {6, {{F_COMB, true}}, true},
};

// A free slot still has an ID, BTNOID, so a match counts only with a nonzero age. btslotid must
// stay left of the && because it is what fills age.
bool isopen(btid id) {
  for (int i = 0; i < NBTFILE; ++i) {
    int16_t age;
    if (btslotid(i, &age) == id && age != 0) return true;
  }
  return false;
}

TEST_F(btopn, header_validation_failures) {
  struct tc {
    const char* what;
    btid id;
    // Descriptor k starts at byte 16 + 6 * k: field number, then a word with the length or type
    // code, then the direction byte at + 4. So 18 is the length of part 0, 24 the type code of
    // part 1 and 26 its direction.
    int off;        // byte of the header to change, -1 none
    int width;      // 1 or 2
    int value;
    const char* caller;
    const char* notes;
  } cases[] = {
      {"ID 0", 0, -1, 0, 0, "bthdrok", "_fhdr.highbt"},
      {"ID above highbt", 7, -1, 0, 0, "bthdrok", "_fhdr.highbt"},
      {"ID without definition", 3, -1, 0, 0, "bthdrok", "_btmapp[]"},
      {"N over a duplicates definition", 2, 14, 1, 'N', "bthdrok", "admap"},
      {"Y over a unique definition", 1, 14, 1, 'Y', "bthdrok", "hdr.dupsok"},
      {"other dupsok", 2, 14, 1, 'x', "bthdrok", "hdr.dupsok"},
      {"descriptor field", 2, 16, 2, F_LONG, "bthdrlp", "kyd->fld"},
      {"string length", 2, 18, 2, 11, "btcktl", "...len"},
      {"type code", 2, 24, 2, T_LONG, "btcktl", "typ..."},
      {"combined field", 6, -1, 0, 0, "btcktl", "typ..."},
      {"A over a descending part", 2, 26, 1, 'A', "bthdrlp", "admap"},
      {"D over an ascending part", 2, 20, 1, 'D', "bthdrlp", "admap"},
      {"other csens", 2, 20, 1, 'a', "bthdrlp", "kyd->csens"},
      {"kylen 240", 5, 64, 2, 240, "btckmkl", "mxkyln"},
      {"kylen 0", 1, 64, 2, 0, "btckmkl", "mxkyln"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    build(ixs);
    // build makes no file for these IDs. Without one opnbi would end with BTE_OPEN in rlopnbi and
    // never reach the ID checks of bthdrok.
    if (c.id == 0 || c.id == 3 || c.id == 7) put(idxname(c.id), hdrimage(ixs[0]));
    if (c.id == 6) {  // the combined field's descriptor names its own type code
      std::string h = get(idxname(6));
      putw16(&h[18], T_COMBINED);
      put(idxname(6), h);
    }
    if (c.off >= 0) {
      std::string h = get(idxname(c.id));
      if (c.width == 1) h[c.off] = static_cast<char>(c.value);
      else putw16(&h[c.off], static_cast<int16_t>(c.value));
      put(idxname(c.id), h);
    }
    mkerrlog();
    EXPECT_EQ(opnbi(c.id), BTE_HDRBAD);
    // A file opened for the first time gets its slot only after bthdrok accepts it; on a rejected
    // header opnbi closes the descriptor and the slot stays free.
    EXPECT_FALSE(isopen(c.id));
    std::string log = get("errlog");
    EXPECT_NE(log.find(std::string("Calling function: ") + c.caller + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("Notes: ") + c.notes + "\n"), std::string::npos) << log;
    // The EXPECTs do not end the loop, so a file left open by a failing case is closed here before
    // build runs again.
    btclsall();
  }
}

TEST_F(btopn, field_outside_the_dictionary_and_unreadable_files) {
  build(ixs);
  nfld = F_STR;  // index 5's fields are now unknown
  mkerrlog();
  EXPECT_EQ(opnbi(5), BTE_HDRBAD);
  EXPECT_NE(get("errlog").find("Notes: invalid field number."), std::string::npos);
  nfld = NFIELDS;
  // 40 bytes are less than a header, so bthdrrd gets a short read and fails before any field is
  // validated.
  put(idxname(2), hdrimage(ixs[1]).substr(0, 40));
  EXPECT_EQ(opnbi(2), BTE_HDRRD);
  EXPECT_NE(get("errlog").find("Calling function: bthdrrd"), std::string::npos);
  std::filesystem::remove(path(idxname(1)));
  EXPECT_EQ(opnbi(1), BTE_OPEN);
  std::string log = get("errlog");
  // The status is the index ID: rlopnbi has no descriptor to report yet, while bthdrrd and closbi
  // log theirs.
  EXPECT_NE(log.find("Calling function: rlopnbi\nOffending function: pthopn\n  Status: 1\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Notes: bt001.idx\n"), std::string::npos);
  EXPECT_FALSE(isopen(1));
  EXPECT_FALSE(isopen(2));
}

TEST_F(btopn, longest_key_is_accepted) {
  build(ixs);
  ASSERT_EQ(opnbi(5), 0);
  // The upper limit itself is valid; index 5's two parts add up to exactly this length.
  EXPECT_EQ(hdr.kylen, MXKYLN);
  EXPECT_EQ(closbi(5), 0);
}

TEST_F(btopn, sixth_file_closes_the_one_opened_longest_ago) {
  std::vector<tindex> six;
  for (btid id = 1; id <= 6; ++id) six.push_back({id, {{F_INT, true}}, true});
  build(six);
  // Gives 0 for an index without an open file, which no open slot can have as its age.
  auto age = [](btid id) {
    for (int i = 0; i < NBTFILE; ++i) {
      int16_t a;
      if (btslotid(i, &a) == id && a != 0) return static_cast<int>(a);
    }
    return 0;
  };
  for (btid id = 1; id <= 5; ++id) {
    ASSERT_EQ(opnbi(id), 0);
    // closbi ends the operation but keeps the file open, so all five slots are in use after the
    // loop.
    ASSERT_EQ(closbi(id), 0);
  }
  // Each new file adds 1 to the ages of the open ones and starts at 1 itself: after five openings
  // ID 1 has reached 5 and ID 5 has 1.
  EXPECT_EQ(age(1), 5);
  EXPECT_EQ(age(5), 1);
  ASSERT_EQ(opnbi(3), 0);  // already open: ages stay
  ASSERT_EQ(closbi(3), 0);
  EXPECT_EQ(age(3), 3);
  ASSERT_EQ(opnbi(6), 0);
  ASSERT_EQ(closbi(6), 0);
  // Age 5 marks the file to close, so ID 1 goes. IDs 2 to 5 then move from 4, 3, 2, 1 to 5, 4, 3,
  // 2.
  EXPECT_EQ(age(1), 0);
  EXPECT_EQ(age(2), 5);
  EXPECT_EQ(age(6), 1);
  ASSERT_EQ(opnbi(1), 0);
  ASSERT_EQ(closbi(1), 0);
  EXPECT_EQ(age(2), 0);
  EXPECT_EQ(age(1), 1);
  // ID 3 began at 3 and was aged by the openings of 6 and 1. Its reuse in between did not make it
  // younger, so it is now next to be closed.
  EXPECT_EQ(age(3), 5);
  btclsall();
  for (btid id = 1; id <= 6; ++id) EXPECT_EQ(age(id), 0);
}

TEST_F(btopn, closing_writes_back_only_the_changing_words) {
  build(ixs);
  std::string before = get(idxname(1));
  sval v = sval::i16(7);
  ASSERT_EQ(ins(1, {v.b}, 1), 0);
  std::string after = get(idxname(1));
  ASSERT_GE(after.size(), 66u);
  EXPECT_EQ(getl32(after.data()), 1);      // rootbn
  EXPECT_EQ(getl32(after.data() + 8), 2);  // nextbn
  // Bytes 12 to 65 run from the word at 12 over dupsok and the key descriptors to kylen; hdrencode
  // sets only the three words before them.
  EXPECT_EQ(after.substr(12, 54), before.substr(12, 54));
}

TEST_F(btopn, status_messages) {
  EXPECT_STREQ(btstrerror(BTE_DUPKEY), "duplicate key in an index that does not allow duplicates");
  EXPECT_STREQ(btstrerror(BTE_OPEN), "the index file could not be opened");
  EXPECT_STREQ(btstrerror(BTE_NORESTORE), "an index could not be restored after a failure");
  EXPECT_STREQ(btstrerror(-100), "unknown index status");
  EXPECT_STREQ(btstrerror(-113), "unknown index status");
}
}  // namespace
