// into NAME: a new file receives the result; an existing file is refused
// and left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "include/loopstate.h"
#include "language/resolve_testdb.h"
#include "loop/semcmds.h"
#include "support/openlayer.h"

namespace {

// Checks that outfile sends results to a new file and refuses a name already taken, leaving the
// streams and the old contents as they were. The fixture gives each test its own directory and
// resets outfp and savedout; the last test runs the same rules through the SQL program. File
// contents are compared by reading the whole file back, and a file that can't be opened reads as
// empty.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Into : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name in place of the Xs.
    char tmpl[] = "/tmp/kintoXXXXXX";
    dir = mkdtemp(tmpl);
    outfp = stdout;
    savedout = nullptr;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  int into(const std::string& name, std::string* err) {
    testing::internal::CaptureStderr();
    int rc = outfile(name.c_str());
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
  std::string dir;
};

TEST_F(Into, NewFileTakesTheResult) {
  std::string name = dir + "/result";
  std::string err;
  ASSERT_EQ(into(name, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(savedout, stdout);
  // Fatal on failure, because the lines below write to outfp and close it, which must not happen
  // to the test's own stdout.
  ASSERT_NE(outfp, stdout);
  std::fputs("row\n", outfp);
  // Closing flushes the buffered row, so that slurp finds it; outfp is then stale until it is put
  // back from savedout.
  EXPECT_EQ(clsstr(outfp), 0);
  outfp = savedout;
  savedout = nullptr;
  EXPECT_EQ(slurp(name), "row\n");
}

TEST_F(Into, ExistingFilesAreNeverTouched) {
  std::string plain = dir + "/plain", ro = dir + "/readonly", link = dir + "/link";
  std::ofstream(plain) << "keep\n";
  std::ofstream(ro) << "keep\n";
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  // access follows the link to a target that doesn't exist and fails, so the message is "Can't
  // create" although the name is taken.
  ASSERT_EQ(symlink((dir + "/target").c_str(), link.c_str()), 0);  // dangling
  struct tcase {
    std::string name;
    std::string err;
  };
  // The read-only case depends on the user: root passes the W_OK check despite mode 0444, others
  // get the second message.
  const tcase cases[] = {
      {plain, "The file '" + plain + "' already exists.\n"},
      {ro, getuid() == 0 ? "The file '" + ro + "' already exists.\n" : "Can't create '" + ro + "'.\n"},
      {link, "Can't create '" + link + "'.\n"},
      {dir + "/no/such/dir", "Can't create '" + dir + "/no/such/dir'.\n"},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(into(c.name, &err), -1);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(outfp, stdout);
    EXPECT_EQ(savedout, nullptr);
  }
  EXPECT_EQ(slurp(plain), "keep\n");
  EXPECT_EQ(slurp(ro), "keep\n");
  // The target would exist now if the create had gone through the link.
  EXPECT_NE(access((dir + "/target").c_str(), F_OK), 0);
}

}  // namespace

namespace {

TEST(IntoProgram, ExistingFileRefusedNewFileMade) {
  std::string dir = tsqldb("record customer 10\n    cust_no LONG key\n    name STRING 20\n");
  ASSERT_NE(dir, "");
  std::ofstream(dir + "/taken") << "keep\n";
  std::string out, err;
  EXPECT_EQ(tsqlrun(dir,
                    "select name from customer into taken/\n"
                    "select name from customer into 'fresh'/\n"
                    "select name from customer into fresh/\n",
                    &out, &err),
            0);
  // The second statement makes fresh, so the third is refused: the quoted and the bare name mean
  // the same file.
  EXPECT_EQ(err, "The file 'taken' already exists.\nThe file 'fresh' already exists.\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(slurp(dir + "/taken"), "keep\n");
  EXPECT_EQ(access((dir + "/fresh").c_str(), F_OK), 0);
  tsqlclean(dir);
}

}  // namespace
