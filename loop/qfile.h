// The temporary query files: `qfname` receives the text of the statement
// being read (the scanner copies into `qfp`), `prevqf` keeps the previous
// statement's text for restart and edit.
//
// Once both exist the two files serve in turn: when a statement becomes
// the previous one, the file that held the statement before it is emptied
// and receives the next statement.  So at every point the files present
// are exactly those of a rotation that removes the old file and makes a
// new one (the previous statement's text and the current one's), without
// a file made and removed for every statement.
//
// Invariants:
//  1. qfp is null or open for writing on the file qfname (qfopen, qfempty).
//  2. prevqf is empty or names a file of this run whose text is on disk.
//     prevfp, when not null, is this run's own stream on that file, kept
//     open so that the file can serve again (qfrotate); it is let go
//     (qfdrop) before anything else may replace the file by its name (the
//     editor, a shell escape, Ctrl-C), and the file is then removed before
//     it is replaced, as it always was.
//  3. Every file is created afresh with an unused name, readable by its
//     owner only (tmpcreate); an emptied file keeps its name and is
//     truncated in place, never re-created.
//  4. qfwritten is clear while the file on qfp holds no text (set by the
//     scanner when it copies a character, cleared where the file is
//     emptied or replaced); a clean file is not truncated again.
#pragma once

void qfopen();       // a fresh name in qfname, opened as qfp
void qfclose();      // close qfp if open
void qfempty();      // qfp emptied in place (opened afresh when closed)
void qfrotate(int r /*statement code*/);  // step after every statement
void qfinterrupt();  // after Ctrl-C: keep the interrupted text as previous
void qfremove();     // at the end of the run: both files removed
void qfdrop();       // let the previous file go: it may be replaced by name

// Set while a statement must leave no copy of its text behind (unlock,
// whose text holds a password); cleared by qfrotate.
extern int qfscrub;
