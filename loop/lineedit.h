// The line editor of SQL: when standard input is a terminal, the scanner
// reads its lines through libedit, with a history of statements kept across
// runs.  When standard input is not a terminal none of this is used, nor
// when standard output is not one (the editor shows the line there).
//
// History: one entry per statement, a statement typed over several lines
// being one entry; an entry in which the unlock keyword was read (it holds
// a password) is never recorded.  The file is $KALDOHIST, else
// $HOME/.kaldo_history; KALDOHIST set but empty, or neither variable set,
// keeps the history of the run in memory only.  The file is readable by its owner only (0600) and is
// rewritten after every statement recorded.
//
// The prompt: the editor draws "sql> " at the start of every line it reads,
// over the prompt the statement loop printed (a carriage return first), so
// that the line being edited is always exactly what the terminal shows.
// The scanner leaves the continuation prompt to the editor.
//
// Ctrl-C: a read at the prompt returns at once with intrflag set; the line
// being typed and the lines of an unfinished statement are forgotten.
#pragma once

// Whether standard input is read through the editor: it and standard
// output are terminals and the editor could be set up.  Decided at the first call, which is the
// first use of the library at all.
bool leactive();

// The next character of standard input, read through the editor a line at
// a time; EOF at the end of input, and when Ctrl-C cut the read short (then
// intrflag is set).
int legetc();

// The scanner read a character from a stream other than the editor (a
// script): the next line typed begins a new history entry.
void leother();

// The scanner recognised the unlock keyword: when its text came from the
// editor, the entry it belongs to is never recorded.
void lesecret();
