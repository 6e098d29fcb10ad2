// The one I/O interface under the record store, the index layer and the
// loaders: open, positioned read and write, sync, truncate and close on a
// descriptor, with checked 64-bit offsets.  A rollback journal and fault
// injection sit behind these calls without touching their callers.
#pragma once
#include <cstdint>

// Open a file; flags and mode as for open(2).  Returns a descriptor or -1.
int fio_open(const char* path, int flags, int mode);

// Read up to n bytes at byte offset off.  Returns the byte count (short at
// end of file), or -1 on error or a negative or overflowing offset.
int64_t fio_pread(int fd, void* buf, int64_t n, int64_t off);

// Write n bytes at byte offset off.  Returns n, or -1 on any failure
// (a short write is retried until complete or failed).
int64_t fio_pwrite(int fd, const void* buf, int64_t n, int64_t off);

int fio_sync(int fd);                  // fsync; 0 or -1
// Start writing bytes [off, off + n) of fd (n 0: to the end) to the disk
// without waiting, so that a later fio_sync has less to wait for; a hint
// only (nothing is durable before fio_sync).  0 or -1.
int fio_writeback(int fd, int64_t off, int64_t n);
int fio_truncate(int fd, int64_t size); // ftruncate; 0 or -1
int64_t fio_size(int fd);              // current size in bytes, or -1
int fio_close(int fd);                 // close; 0 or -1

// What a descriptor is, for the layers behind these calls (the journal
// tells its files by device and inode): 0 a regular file, 1 another kind,
// -1 error.  Asked of the host once per descriptor while its closing is
// known here, at every call otherwise.  A descriptor from fio_open is
// known until fio_close; one opened elsewhere becomes known through
// fio_opened when its opener also reports its closing with fio_forget.
int fio_ident(int fd, uint64_t* dev /*out*/, uint64_t* ino /*out*/);
void fio_opened(int fd);  // just opened outside fio_open; fio_forget will follow
void fio_forget(int fd);  // about to be closed outside fio_close
// A number that changes whenever a descriptor known here is opened or
// closed, while fd's identity is known (fio_ident asked since its
// opening) and its closing will be reported; 0 otherwise.  While it stays
// the same, fd names the same file: a layer may keep what it worked out
// from fio_ident.
uint64_t fio_identgen(int fd);
// Whether the layer (fio_setlayer) takes the calls on fd.
bool fio_layered(int fd);

// An optional layer over chosen descriptors, such as a bulk program's
// block cache: while one is set, fio_pread and fio_pwrite on a descriptor
// it claims go to it instead, and it reaches the file itself through
// fio_rawpread and fio_rawpwrite (which keep the fault hooks).
struct fio_layer {
  bool (*l_claims)(int fd);
  int64_t (*l_pread)(int fd, void* buf, int64_t n, int64_t off);
  int64_t (*l_pwrite)(int fd, const void* buf, int64_t n, int64_t off);
};
void fio_setlayer(const fio_layer* layer /*or null: none*/);
int64_t fio_rawpread(int fd, void* buf, int64_t n, int64_t off);
int64_t fio_rawpwrite(int fd, const void* buf, int64_t n, int64_t off);
// The n bytes of cnt pieces (each of len[i] bytes at part[i]) written at
// off as one write of the fault hooks (a short write keeps half of the
// bytes), the journal's hooks not asked: for a layer's own writes under
// them.  Returns the byte count, or -1.
int64_t fio_rawpwritev(int fd, const unsigned char* const* part, const int64_t* len, int cnt, int64_t off);

// Test hooks: fail the nth call (counting from 1) of a kind, 0 for never.
// Every call of that kind after the nth fails too while `sticky` is set.
// FIO_ALLOC counts the allocation points that ask fio_allocfails.
enum fio_kind { FIO_READ, FIO_WRITE, FIO_SYNC, FIO_TRUNCATE, FIO_ALLOC, FIO_NKINDS };
void fio_failafter(fio_kind kind, int64_t nth, bool sticky);
void fio_resetfaults();

// How an injected fault fails: EIO, ENOSPC, or a short write (half of the
// bytes reach the file, then ENOSPC).  fio_failafter injects FIO_EIO.
enum fio_error { FIO_EIO, FIO_ENOSPC, FIO_SHORT };
void fio_failwith(fio_kind kind, int64_t nth, bool sticky, fio_error err);

// An allocation point: true when the injected fault says this allocation
// fails (errno ENOMEM), so that the caller takes its out-of-memory path.
bool fio_allocfails();

// Faults and crash points from the environment, read at the first call of
// any fio_* function (test runs of the programs):
//   KALDO_FAULT="KIND:N:ERROR[:sticky]"   KIND read|write|sync|truncate|alloc,
//                                         ERROR eio|enospc|short
//   KALDO_CRASHAT="KIND:N"                KIND as above: the process is
//                                         killed (SIGKILL) just before its
//                                         Nth call of that kind
// Every write and sync of the process counts, whatever the file.
constexpr const char* FAULTENV = "KALDO_FAULT";
constexpr const char* CRASHENV = "KALDO_CRASHAT";
// Points counted so far (a crash test runs a workload once to learn them).
int64_t fio_points(fio_kind kind);

// The journal's hooks (support/journal.h sets them while a unit is open).
// Each answers FIO_PASS for a descriptor it leaves alone, else the call's
// result: writes to a journaled file are held and reach it in groups, so
// reads and sizes see them, and a sync first makes them durable.
constexpr int64_t FIO_PASS = -2;
struct fio_hooks {
  int64_t (*h_write)(int fd, const void* buf, int64_t n, int64_t off);
  int64_t (*h_read)(int fd, void* buf, int64_t n, int64_t off);
  int64_t (*h_truncate)(int fd, int64_t size);
  int64_t (*h_size)(int fd);
  int64_t (*h_sync)(int fd);
};
void fio_sethooks(const fio_hooks* hooks /*or null: none*/);
