// The open layer: search lists, opening along them, the registry and its
// close actions, temporary names and their safe creation, the database name.
#include "support/openlayer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/testchild.h"

namespace {
using testchild::exists;
using testchild::slurp;
using testchild::spit;

// Temporary names go into the scratch directory unless a test says otherwise.
class OpenLayer : public testchild::scratch {
 protected:
  // The scratch directory has to fit TMPDIRMAX (17 characters): tmpdir() falls back to "/tmp" for
  // a longer KALDOTMP, and the temporary names would then land outside the scratch area.
  void SetUp() override {
    scratch::SetUp();
    ASSERT_LE(dir.size(), TMPDIRMAX);
    setenv("KALDOTMP", dir.c_str());
  }
};

// Collects a whole walk. Only the first call passes the list, since a non-null list would restart
// the walk at its first entry and the loop would not end. Each candidate is copied into a string
// at once because pathexp reuses its buffer on the next call.
std::vector<std::string> candidates(const char* list, const char* name) {
  std::vector<std::string> out;
  for (const char* c = pathexp(list, name); c; c = pathexp(nullptr, name)) out.push_back(c);
  return out;
}

// F_GETFD fails on a number that is not an open descriptor, so this asks the host itself and not
// the registry.
bool isopen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST_F(OpenLayer, SearchListCandidates) {
  std::string longvar(230, 'V');
  setenv(longvar, "/very/long");
  setenv("KT_EMPTY", "");
  struct {
    const char* dbpath;  // null: unset
    std::string list;
    // Expected candidates in list order. A variable name ends at '/' or ':', so "$DBPATH/sub:/x"
    // with DBPATH=/db gives "/db" + "/sub" + "/errlog", then "/x/errlog". A variable that is
    // unset, or a bare '$', yields "" for its entry, while one set to the empty string acts like
    // an empty entry and yields plain "errlog". A trailing ':' adds one last empty entry.
    std::vector<std::string> want;
  } cases[] = {
      {"/db", "$DBPATH:", {"/db/errlog", "errlog"}},
      {"/db/", "$DBPATH:", {"/db/errlog", "errlog"}},
      {nullptr, "$DBPATH:", {"", "errlog"}},
      {"/db", "$DBPATH/sub:/x", {"/db/sub/errlog", "/x/errlog"}},
      {"/db", "", {"errlog"}},
      {"/db", "a::b", {"a/errlog", "errlog", "b/errlog"}},
      {"/db", "$KT_EMPTY:", {"errlog", "errlog"}},
      {"/db", "$:/y", {"", "/y/errlog"}},
      {"/db", "$" + longvar + ":", {"/very/long/errlog", "errlog"}},
      {"/db", "/pre$DBPATH", {"/pre/db/errlog"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.list);
    setenv("DBPATH", c.dbpath);
    EXPECT_EQ(candidates(c.list.c_str(), "errlog"), c.want);
  }
  EXPECT_EQ(pathexp(nullptr, "errlog"), nullptr);  // an exhausted walk stays so
}

TEST_F(OpenLayer, OpensTheFirstCandidateThatExists) {
  ASSERT_EQ(mkdir(path("db").c_str(), 0700), 0);
  setenv("DBPATH", path("db").c_str());
  spit("here", "cwd");
  spit(path("db/both"), "db");
  spit("both", "cwd");
  struct { const char* name; const char* want; } cases[] = {
      {"here", "cwd"}, {"both", "db"}, {"missing", nullptr}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream and the bare handle are open on the same file together, each registered under its
    // own descriptor, so closing one leaves the other usable.
    FILE* fp = pthfopen("$DBPATH:", c.name, "r", 1);
    int fd = pthopn("$DBPATH:", c.name, O_RDONLY, 0);
    if (!c.want) {
      EXPECT_EQ(fp, nullptr);
      EXPECT_EQ(fd, -1);
      continue;
    }
    ASSERT_NE(fp, nullptr);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    // One byte of the zeroed buffer is held back so that the text stays terminated for the
    // comparison below.
    ASSERT_EQ(std::fread(buf, 1, sizeof buf - 1, fp), std::strlen(c.want));
    EXPECT_STREQ(buf, c.want);
    EXPECT_EQ(clsstr(fp), 0);
    EXPECT_EQ(clsfil(fd), 0);
  }
  // Creation along the list lands in the first directory that takes it.
  int fd = pthcreat("$DBPATH:", "new", 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(clsfil(fd), 0);
  EXPECT_TRUE(exists(path("db/new")));
  EXPECT_FALSE(exists("new"));
}

TEST_F(OpenLayer, CloseActionRemovesTheFile) {
  spit("script", "x");
  spit("kept", "x");
  // Only the bits in X_ACTIONS (0xF00) are stored: 0x101 becomes 0x100 and the file goes on close,
  // while the plain 1 of the next line becomes 0 and leaves its file alone.
  int fd = opnfil("script", O_RDONLY, X_DELCLOSE | 1, 0);
  int keep = opnfil("kept", O_RDONLY, 1, 0);
  ASSERT_GE(fd, 0);
  ASSERT_GE(keep, 0);
  EXPECT_EQ(clsfil(fd), 0);
  EXPECT_FALSE(exists("script"));
  EXPECT_EQ(clsfil(keep), 0);
  EXPECT_TRUE(exists("kept"));

  // opnfil registers the descriptor first and opnstr then attaches the stream to that slot. clsstr
  // gets back to it through fileno, and fclose closes the descriptor before the file is unlinked.
  FILE* fp = opnstr("stream", "w", X_DELCLOSE);
  ASSERT_NE(fp, nullptr);
  EXPECT_TRUE(exists("stream"));
  EXPECT_EQ(clsstr(fp), 0);
  EXPECT_FALSE(exists("stream"));
}

TEST_F(OpenLayer, UnregisteredHandleIsNotClosed) {
  spit("f", "x");
  int raw = ::open("f", O_RDONLY);
  ASSERT_GE(raw, 0);
  // The descriptor came straight from the host and has no slot, so clsfil must refuse it without
  // closing it.
  EXPECT_EQ(clsfil(raw), -1);
  EXPECT_TRUE(isopen(raw));
  EXPECT_EQ(clsfil(-1), -1);
  // Far beyond the end of the slot table: lookup has to check the range before indexing, as it
  // does for the negative number above.
  EXPECT_EQ(clsfil(1 << 20), -1);
  int fd = opnfil("f", O_RDONLY, 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(clsfil(fd), 0);
  EXPECT_EQ(clsfil(fd), -1);  // already closed and dropped
  ::close(raw);
}

std::string numbered(int i) {
  std::string s = std::to_string(i);
  s.insert(s.begin(), 'f');
  return s;
}

TEST_F(OpenLayer, RegistryTakesAnyDescriptorNumber) {
  constexpr int N = 60;  // well past the 20 handles of a small registry
  std::vector<int> fds;
  for (int i = 0; i < N; ++i) {
    // The files stay open on purpose; closing them here would let the host hand out the same low
    // number again and the table would not grow.
    int fd = crtfil(numbered(i).c_str(), 0, X_DELCLOSE);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  // The host gives the lowest free number, so 60 files held open beside the standard streams push
  // the last one to 60 or more.
  EXPECT_GE(fds.back(), N);
  clsall();
  for (int i = 0; i < N; ++i) {
    EXPECT_FALSE(isopen(fds[i]));
    EXPECT_FALSE(exists(numbered(i)));
  }
}

TEST_F(OpenLayer, StaleRegistrationCarriesOutItsAction) {
  // Without X_NOSTALE, enroll finds the old registration in the slot and removes its file. With it
  // the removal is skipped, though the registration is replaced all the same.
  for (bool nostale : {false, true}) {
    SCOPED_TRACE(nostale);
    spit("old", "x");
    spit("new", "y");
    int fd = opnfil("old", O_RDONLY, X_DELCLOSE, 0);
    ASSERT_GE(fd, 0);
    ::close(fd);  // behind the layer's back
    int again = opnfil("new", O_RDONLY, nostale ? X_NOSTALE : 0, 0);
    // The case depends on the number being reused: the lowest free descriptor is the one just
    // closed, so the new file meets the old one's slot.
    ASSERT_EQ(again, fd);
    EXPECT_EQ(exists("old"), nostale);
    // X_NOSTALE lies within X_ACTIONS and is stored too, but only X_DELCLOSE makes a close remove
    // the file, so "new" survives.
    EXPECT_EQ(clsfil(again), 0);
    EXPECT_TRUE(exists("new"));
  }
}

TEST_F(OpenLayer, RemoveClosesTheRegisteredHandle) {
  spit("f", "x");
  int fd = opnfil("f", O_RDONLY, X_DELCLOSE, 0);
  ASSERT_GE(fd, 0);
  // rmfil closes the slot without its close action and unlinks the file itself. Were the action
  // run as well, the file would be gone before that unlink and the result would be -1.
  EXPECT_EQ(rmfil("f"), 0);
  EXPECT_FALSE(isopen(fd));
  EXPECT_FALSE(exists("f"));
  EXPECT_EQ(clsfil(fd), -1);
  EXPECT_EQ(rmfil("f"), -1);
}

TEST_F(OpenLayer, StreamModes) {
  FILE* fp = opnstr("log", "a", 0);  // a missing file is created for appending
  ASSERT_NE(fp, nullptr);
  std::fputs("one\n", fp);
  ASSERT_EQ(clsstr(fp), 0);
  // The file exists now, so the first attempt of opnstr, without O_CREAT and O_TRUNC, succeeds and
  // the earlier line is kept.
  fp = opnstr("log", "a", 0);
  ASSERT_NE(fp, nullptr);
  std::fputs("two\n", fp);
  ASSERT_EQ(clsstr(fp), 0);
  EXPECT_EQ(slurp("log"), "one\ntwo\n");

  // "r+" maps to O_RDWR with no truncation: three bytes are overwritten in place and the rest
  // remains.
  fp = opnstr("log", "r+", 0);
  ASSERT_NE(fp, nullptr);
  std::fputs("ONE", fp);
  ASSERT_EQ(clsstr(fp), 0);
  EXPECT_EQ(slurp("log"), "ONE\ntwo\n");

  fp = opnstr("log", "w", 0);
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(clsstr(fp), 0);
  EXPECT_EQ(slurp("log"), "");

  EXPECT_EQ(opnstr("missing", "r", 0), nullptr);
  EXPECT_FALSE(exists("missing"));

  spit("full", "content");
  int fd = crtfil("full", 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "ab", 2), 2);
  EXPECT_EQ(clsfil(fd), 0);
  EXPECT_EQ(slurp("full"), "ab");
}

TEST_F(OpenLayer, TemporaryDirectoryFromKaldotmp) {
  // 11 characters plus 6 make exactly TMPDIRMAX, the longest value accepted; one more falls back
  // to "/tmp".
  std::string seventeen = "/tmp/kaldo-" + std::string(6, 'x');
  ASSERT_EQ(seventeen.size(), 17u);
  struct { const char* value; std::string dir; } cases[] = {
      {nullptr, "/tmp"},
      {"/var/kt", "/var/kt"},
      {"TEMP", "/tmp"},
      {"rel/dir", "/tmp"},
      {seventeen.c_str(), seventeen},
      {"/tmp/kaldo-xxxxxxy", "/tmp"},  // 18 characters
      {"", "/tmp"},
  };
  char pid[16];
  // "%.5d" pads to at least five digits, so process 42 appears as 00042, and a longer number is
  // not cut.
  std::snprintf(pid, sizeof pid, "%.5d", static_cast<int>(getpid()));
  for (auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    setenv("KALDOTMP", c.value);
    EXPECT_EQ(tmpdir(), c.dir);
    std::string a = tmpname(), b = tmpname();
    std::smatch m;
    // The directory is escaped so that characters such as '.' match only themselves in the
    // pattern.
    std::regex form(std::regex_replace(c.dir, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                    "/pl" + pid + "\\.([0-9]+)");
    ASSERT_TRUE(std::regex_match(a, m, form)) << a;
    // The counter is read before the next match overwrites m.
    int n = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_match(b, m, form)) << b;
    EXPECT_EQ(std::stoi(m[1]), n + 1);
  }
}

TEST_F(OpenLayer, TemporaryNamesSkipExistingFiles) {
  std::string a = tmpname();
  // The stem keeps the dot: "/tmp/pl00042.7" splits into "/tmp/pl00042." and 7.
  std::string stem = a.substr(0, a.rfind('.') + 1);
  int n = std::stoi(a.substr(a.rfind('.') + 1));
  spit(stem + std::to_string(n + 1), "taken");
  // A dangling link takes up the name as well, although a check that followed it would find
  // nothing there. With n+1 and n+2 taken, n+3 is next.
  ASSERT_EQ(symlink("/nonexistent", (stem + std::to_string(n + 2)).c_str()), 0);
  EXPECT_EQ(tmpname(), stem + std::to_string(n + 3));
  EXPECT_EQ(slurp(stem + std::to_string(n + 1)), "taken");
}

// Every way of creating a temporary name refuses a name that someone else
// made meanwhile (a planted link or file), and never writes through it.
TEST_F(OpenLayer, TemporaryCreationIsExclusive) {
  spit("victim", "precious");
  using creator = bool (*)(const std::string&);
  struct { const char* how; creator make; } cases[] = {
      {"crtfil", [](const std::string& n) {
         int fd = crtfil(n.c_str(), 0, 0);
         return fd >= 0 && clsfil(fd) == 0;
       }},
      {"opnstr w", [](const std::string& n) {
         FILE* fp = opnstr(n.c_str(), "w", 0);
         return fp && clsstr(fp) == 0;
       }},
      {"opnstr a", [](const std::string& n) {
         // opnstr tries twice for "a": opening for writing is refused while the name is not a file
         // of this process, then the attempt with O_CREAT becomes an exclusive creation.
         FILE* fp = opnstr(n.c_str(), "a", 0);
         return fp && clsstr(fp) == 0;
       }},
      {"opnfil O_CREAT", [](const std::string& n) {
         int fd = opnfil(n.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0, 0666);
         return fd >= 0 && clsfil(fd) == 0;
       }},
  };
  std::string victim = path("victim");
  for (auto& c : cases) {
    for (bool recreate : {false, true}) {
      SCOPED_TRACE(std::string(c.how) + (recreate ? " after removal" : " first"));
      std::string n = tmpname();
      if (recreate) {
        ASSERT_TRUE(c.make(n));
        struct stat st;
        ASSERT_EQ(lstat(n.c_str(), &st), 0);
        // The 0666 the callers pass is not used for temporary names; opnfil creates them with
        // 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The removal must also mark the name absent. If it still counted as this process's file,
        // opnfil would reopen the plain file planted below with O_TRUNC and empty it.
        ASSERT_EQ(rmfil(n.c_str()), 0);
      }
      ASSERT_EQ(symlink(victim.c_str(), n.c_str()), 0);
      EXPECT_FALSE(c.make(n));
      EXPECT_EQ(slurp(victim), "precious");
      ::unlink(n.c_str());
      spit(n, "planted");  // a plain file planted there is refused as well
      EXPECT_FALSE(c.make(n));
      EXPECT_EQ(slurp(n), "planted");
      ::unlink(n.c_str());
    }
  }
}

TEST_F(OpenLayer, OwnTemporaryFileIsReopened) {
  std::string n = tmpname();
  int fd = crtfil(n.c_str(), 0, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(clsfil(fd), 0);
  // "w" asks for creation, yet the name is known as present, so opnfil first opens it without
  // O_CREAT. An exclusive creation would fail here with EEXIST.
  FILE* fp = opnstr(n.c_str(), "w", 0);  // the file this process made
  ASSERT_NE(fp, nullptr);
  std::fputs("rows\n", fp);
  ASSERT_EQ(clsstr(fp), 0);
  fp = opnstr(n.c_str(), "r", X_DELCLOSE);
  ASSERT_NE(fp, nullptr);
  char buf[16] = {};
  EXPECT_NE(std::fgets(buf, sizeof buf, fp), nullptr);
  EXPECT_STREQ(buf, "rows\n");
  ASSERT_EQ(clsstr(fp), 0);
  EXPECT_FALSE(exists(n));
  // Removed by its close action: the next creation is exclusive again.
  ASSERT_EQ(symlink(path("nowhere").c_str(), n.c_str()), 0);
  // Following the dangling link with O_CREAT would make its target, hence the check on "nowhere"
  // as well as on the result.
  EXPECT_EQ(crtfil(n.c_str(), 0, 0), -1);
  EXPECT_FALSE(exists(path("nowhere")));
  ::unlink(n.c_str());
}

TEST_F(OpenLayer, TmpcreateMakesAPrivateRegisteredFile) {
  std::string probe = tmpname();
  std::string stem = probe.substr(0, probe.rfind('.') + 1);
  int n = std::stoi(probe.substr(probe.rfind('.') + 1));
  spit(stem + std::to_string(n + 1), "taken");
  std::string name;
  int fd = tmpcreate(name, X_DELCLOSE);
  ASSERT_GE(fd, 0);
  // n+1 is taken, so tmpcreate moves on to n+2 and reports the name it really used.
  EXPECT_EQ(name, stem + std::to_string(n + 2));
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(clsfil(fd), 0);
  EXPECT_FALSE(exists(name));
}

// The buffer of 14 holds 13 characters and the terminator: "thirteen.char" just fits, while
// "fourteen.chars" is refused before anything is copied and the default stays. A null name marks a
// case where the buffer is not checked after the failure.
TEST_F(OpenLayer, DatabaseName) {
  struct { const char* value; int rc; const char* name; } cases[] = {
      {nullptr, 0, "file.db"},           {"", 0, "file.db"},
      {"other.db", 0, "other.db"},       {"thirteen.cha", 0, "thirteen.cha"},
      {"thirteen.char", 0, "thirteen.char"}, {"fourteen.chars", -1, "file.db"},
      {"a/b", -1, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    setenv("DBNAME", c.value);
    // Set afresh for each case, so a default left in place can be told from a name copied by an
    // earlier case.
    char name[DBNAMESIZ] = "file.db";
    EXPECT_EQ(dbname(name), c.rc);
    if (c.name) {
      EXPECT_STREQ(name, c.name);
    }
  }
}
}  // namespace
