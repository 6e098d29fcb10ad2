// The sort program ksort: its limits, the command line as parsed (keys,
// separator, flags, files), key location and comparison, and the pieces
// that read, sort, merge and write lines.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Limits -------------------------------------------------------------
constexpr int KS_FAIL = 2;                      // exit status of any failure
constexpr int KS_STOPPED = 128 + SIGINT;        // an in-process run given up on Ctrl-C (a child's status when SIGINT ends it)
constexpr int KS_NOTHERE = -2;                  // ksinproc: the line reads standard input or writes standard output
// Memory budget unless -S.  Runs merge about as fast as one sort in memory
// (the merge reads its runs back from the page cache), so a budget well
// below the data costs little time; this one keeps ksort (or a query
// processor sorting in-process) well inside 64 MB of resident memory.
constexpr int64_t KS_DEFBUDGET = 16LL << 20;
constexpr size_t KS_SPANCAP = size_t{1} << 16;  // lines of one prefix group sorted with their key spans held
constexpr int64_t KS_MINBUDGET = 16LL << 10;    // a smaller -S is raised to this
constexpr int64_t KS_MAXBUDGET = 1LL << 31;     // offsets inside one run are 32 bits
constexpr int64_t KS_MINRBUF = 4LL << 10;       // smallest read buffer of a merged run
constexpr int64_t KS_MAXIO = 1LL << 20;         // largest single read or write buffer
constexpr int KS_MAXFAN = 64;                   // most runs merged in one pass
constexpr size_t KS_STOPROWS = size_t{1} << 16; // lines written between two looks at o_stop
constexpr int32_t KS_MAXFIELD = 1 << 30;        // largest field number on a key
constexpr size_t KS_MAXLINE = (size_t{1} << 31) - 1;  // longest line (31-bit length)
static_assert(KS_MAXBUDGET <= (1LL << 32), "run offsets must fit 32 bits");
static_assert(KS_MINBUDGET >= 3 * KS_MINRBUF, "two runs and the output must fit the smallest budget");

// ---- The command line -----------------------------------------------------
// One sort key: fields k_beg up to but not including k_end, counted from 0.
struct kskey {
  int32_t k_beg = 0;
  int32_t k_end = -1;   // -1: to the end of the line
  bool k_num = false;   // compare as numbers
  bool k_rev = false;   // reverse order
};

constexpr int KS_BLANKSEP = -1;  // o_sep: fields are runs of blanks, then non-blanks

struct ksopts {
  std::vector<kskey> o_keys;       // never empty once parsed: the whole line when none is given
  int o_sep = KS_BLANKSEP;         // separator byte 0..255
  bool o_uniq = false;             // -u
  int64_t o_budget = KS_DEFBUDGET; // -S
  bool o_hasout = false;           // -o given
  std::string o_out;               // -o FILE
  std::vector<std::string> o_files;  // inputs in order; "-" is standard input
  // Not of the command line: a run inside another program gives up when
  // *o_stop becomes non-zero (removing what it wrote), checked between
  // blocks of reading and writing.
  const volatile std::sig_atomic_t* o_stop = nullptr;
  // Not of the command line: -o FILE, once the output is complete, is
  // removed and the output renamed to its name, instead of renamed over it
  // (which makes the file system write the new file out at once).  For
  // work files of the calling program, which outlive no crash.
  bool o_dropfirst = false;
};
inline bool ksstopped(const ksopts& o) { return o.o_stop != nullptr && *o.o_stop != 0; }

// Parse argv[1..argc-1]; 0, or -1 with a one-line reason in err.
int ksargs(int argc, char* const argv[], ksopts& o /*out*/, std::string& err /*out*/);
extern const char ksusage[];
// ksargs, a bad command line reported as the program reports it (the
// reason, then the usage, on stderr): 0, or KS_FAIL.
int kscmdline(int argc, char* const argv[], ksopts& o /*out*/);

// ---- Keys ------------------------------------------------------------------
// The bytes of key k in a line.
struct ksspan {
  const char* s_p;
  size_t s_n;
};
ksspan ksfield(const char* line, size_t len, const kskey& k, int sep);

// A number as read from a key: blanks, a sign, digits, a point, digits.
// Leading integer zeros and trailing fraction zeros are dropped.
struct ksnum {
  int n_sign = 0;            // -1, 0 (the value zero) or 1
  bool n_inf = false;        // "inf" after the sign
  const char* n_ip = nullptr;  // integer digits, no leading zeros
  size_t n_in = 0;
  const char* n_fp = nullptr;  // fraction digits, no trailing zeros
  size_t n_fn = 0;
};
void ksnumread(const char* s, size_t n, ksnum& v /*out*/);
int ksnumcmp(const ksnum& a, const ksnum& b);

// The order-preserving 64-bit image of a number key (as read by
// ksnumread); `exact` when equal images mean equal numbers.
uint64_t ksnumprefix(const char* s, size_t n, bool& exact /*out*/);

// A 64-bit prefix of the first key: unsigned order of prefixes never
// contradicts key order; `exact` means equal exact prefixes are equal keys.
uint64_t ksprefix(const ksopts& o, const char* line, size_t len, bool& exact /*out*/);

// Compare the bytes of key k in two lines (reverse order applied); <0, 0 or >0.
int kskeycmp(const kskey& k, ksspan a, ksspan b);

// Compare two lines on keys from..end; <0, 0 or >0.
int kscompare(const ksopts& o, size_t from, const char* a, size_t an, const char* b, size_t bn);

// ---- Files -------------------------------------------------------------------
void kserror(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* kstmpdir();
int ksmkrun();                       // an unlinked run file in the temporary directory, or -1
// Signals that end the program remove a half-written output first.  Only
// a signal at its default action gets the handler; `saved` (may be null)
// receives the dispositions replaced, for ksunsignals.
struct kssigs {
  static constexpr int S_MAX = 8;
  int s_n = 0;
  int s_sig[S_MAX];
  struct sigaction s_old[S_MAX];
};
void kssignals(kssigs* saved = nullptr);
void ksunsignals(const kssigs& saved);
// The file layer's state back to that of a fresh program: no pending
// output, temporary names counted from 0 again.
void ksfilereset();
// Buffered writer onto a descriptor; w_bad once a write failed (reported).
struct kswriter {
  int w_fd = -1;
  std::string w_name;
  std::vector<char> w_buf;
  size_t w_n = 0;
  bool w_bad = false;
  bool w_dropfirst = false;  // ksfinish removes the file it replaces first (o_dropfirst)
};
void ksput(kswriter& w, const char* line, size_t len);  // line and "\n"

// Lines in run files carry what the merge compares them by, so that it
// need not find their keys again: a header of the length with the exact
// flag (KS_EXACT, 32 bits) and the first-key prefix (64 bits), both
// little-endian, then the line's bytes (no line end).
constexpr size_t KS_RUNHDR = 12;
void ksputrun(kswriter& w, const char* line, uint32_t lenx /*length | KS_EXACT*/, uint64_t pfx);
int ksflush(kswriter& w);            // 0 or -1 (reported)

// The output: standard output, a temporary file beside -o FILE renamed over
// it by ksfinish, or FILE itself when it is not a regular file.
int ksopenout(const ksopts& o, kswriter& w /*out*/, size_t bufsize);
int ksfinish(kswriter& w);           // flush, close, rename; 0 or -1
void ksabandon(kswriter& w);         // remove a half-written output

// ---- Sorting -------------------------------------------------------------------
// One line in memory: its first-key prefix, offset and length in the arena.
struct ksrec {
  uint64_t r_pfx;
  uint32_t r_off;
  uint32_t r_len;                    // length | KS_EXACT
};
constexpr uint32_t KS_EXACT = 0x80000000u;
inline uint32_t ksreclen(const ksrec& r) { return r.r_len & ~KS_EXACT; }

// Sort recs (lines in base) into order; equal keys keep offset order.
void kssortrecs(const ksopts& o, const char* base, ksrec* recs, size_t n);

// A sorted run on an unlinked temporary file.
struct ksrun {
  int u_fd;
  int64_t u_size;
};

// Merge runs in order into w, equal keys taking the earlier run first and
// duplicates dropped under -u; each run is read through a buffer of rbuf
// bytes.  torun: w is a run file (lines with their headers), else the
// output.  Closes the runs; 0 or -1 (reported).
int ksmerge(const ksopts& o, std::vector<ksrun>& runs, kswriter& w, size_t rbuf, bool torun);
int ksfanin(int64_t budget);        // runs merged at once within the budget

// True when two lines have equal keys (their prefixes given).
bool kssame(const ksopts& o, uint64_t pa, bool xa, const char* a, size_t an, uint64_t pb, bool xb,
            const char* b, size_t bn);

// The whole sort: read every input, sort, merge, write the output.
int kssort(const ksopts& o);

// ksort run inside another program on an argument vector (argv[0] the
// program's name): the same parsing, messages, result file and exit
// status as the program, with stop as o_stop (KS_STOPPED when it gave up).
// KS_NOTHERE, with nothing done, when the line reads standard input or
// writes standard output, which belong to the calling program.  Leaves
// nothing behind: memory freed, files closed, signals as they were.
int ksinproc(int argc, char* const argv[], const volatile std::sig_atomic_t* stop);
