// The temporary query files: `qfname` receives the text of the statement
// being read (the scanner copies into `qfp`), `prevqf` keeps the previous
// statement's text for restart and edit.
//
// Invariants:
//  1. qfp is null or open for writing on the file qfname (qfopen, qfempty).
//  2. prevqf is empty or names a file of this run that is not open for
//     writing (qfrotate, qfinterrupt); it is removed before it is replaced.
//  3. Every file is created afresh with an unused name, readable by its
//     owner only (tmpcreate); an emptied file keeps its name and is
//     truncated in place, never re-created.
#pragma once

void qfopen();       // a fresh name in qfname, opened as qfp
void qfclose();      // close qfp if open
void qfempty();      // qfp emptied in place (opened afresh when closed)
void qfrotate(int r /*statement code*/);  // step after every statement
void qfinterrupt();  // after Ctrl-C: keep the interrupted text as previous
void qfremove();     // at the end of the run: both files removed

// Set while a statement must leave no copy of its text behind (unlock,
// whose text holds a password); cleared by qfrotate.
extern int qfscrub;
