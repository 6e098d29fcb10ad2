// The database lock between processes: flock on a descriptor of file.db
// opened for locking alone and kept for the run (closing any other handle
// of the file, which the record store does often, leaves it in place).
// A query holds the shared lock, a changing statement the exclusive one;
// a loader started by SQL runs under its parent's exclusive lock, handed
// over as an inherited descriptor named in the environment.
#pragma once
#include <cstdint>
#include <string>

constexpr const char* LOCKFDENV = "KALDO_LOCKFD";  // names the inherited descriptor
constexpr int LK_NONE = 0, LK_SHARED = 1, LK_EXCL = 2;

// The exclusive lock as the database-lock hook takes it: without waiting,
// nested (a held exclusive lock is granted again).  0 taken, 1 busy.
// Without an open database there is nothing to lock and it is granted.
int dblkget();
void dblkput();  // one release of dblkget; the last one unlocks

// The statement's lock: shared for a query, exclusive for a changing
// statement, waiting as startrans does (fatal "startrans" after 600
// refused tries).  A held shared lock is given up before the exclusive one
// is taken, never upgraded in place.  dblkstmtend lets it go unless a
// dblkget is still outstanding.
void dblkstmt(int mode);
void dblkstmtend();

// An abandoned statement (Ctrl-C unwinding past its releases) lets every
// hold go at once: the statement's and every outstanding dblkget.
void dblkabandon();

int dblkmode();  // LK_NONE, LK_SHARED or LK_EXCL
// The count of takings of the lock while the shared lock is held, 0
// otherwise: what was read under one shared hold stays good while it is
// unchanged and not 0.
int64_t dblkepoch();
int dblkfd();    // the lock descriptor, -1 none

// Hand-over to a child: the descriptor made inheritable and named in
// LOCKFDENV (0), or the setting removed when no lock is held (-1).
// dblkunshare takes both back.
int dblkshare();
void dblkunshare();

// The loader's side.  dblkinherit: when LOCKFDENV names a descriptor on
// the same file as dbfd and the exclusive lock holds on it, that lock is
// the run's (nothing of its own is taken) and 0 is returned; else -1.
// dblkown: the loader run by hand opens path for locking and takes the
// exclusive lock, waiting as startrans does; 0, -1 (cannot open) or 1
// (still busy after every try).  dblkfree ends either: its own lock is
// released and closed, an inherited one left to the parent.
int dblkinherit(int dbfd);
int dblkown(const char* path);
void dblkfree();
// A forked process that goes on without exec forgets the descriptor it
// shares with its parent (a lock on it would be the parent's), unlocking
// nothing; its next lock opens a descriptor of its own.
void dblkdetach();
// Tries of dblkown and dblkstmt (LKTRIES), one lkwait (store/locks.h) apart.
extern int dblktries;
