// Ctrl-C.  The SIGINT handler `onintr` only sets `intrflag`; work that can
// run long polls it with `intrpoll`, which throws `sqlintr`.  The statement
// loop catches that at its top (the recovery point) and abandons the
// statement with `intrclean`.  No other exception crosses the program.
#pragma once
#include <csignal>
#include <cstdio>

struct sqlintr {};  // the interrupt unwind, caught only by the statement loop

void onintr(int sig);  // the SIGINT handler: sets intrflag
void intron();         // Ctrl-C handled by onintr
void introff();        // Ctrl-C ignored
void intrdfl();        // Ctrl-C terminates the program (batch mode)

// Ctrl-C neither ends nor interrupts the program while a child (editor,
// shell escape) runs: a handler that does nothing, so the child still gets
// the default action.  `old` receives the previous handling for intrback.
void intrquiet(struct sigaction* old /*out*/);
void intrback(const struct sigaction* old /*in*/);

// Throws sqlintr when Ctrl-C was pressed since the last poll; the flag is
// cleared first.  A read interrupted by Ctrl-C looks like end of input to
// stdio: `intrpoll` also clears the error state of `fp` (may be null) so
// that reading can go on at the prompt.
void intrpoll(FILE* fp = nullptr);

// Whether Ctrl-C is handled by onintr now, as set through the operations
// above (the answer of a query of the signal handling, without the call).
bool intrhandled();

// Whether fp is a terminal; standard output's answer is asked once per run
// (its handle is never replaced), any other stream's every time.
bool isterm(FILE* fp);

// The rest of onintr's work, run where the unwind is caught: "Interrupt!",
// the statement's work files, a redirection, the query file, a transaction.
void intrclean();
