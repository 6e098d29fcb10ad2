// kaldo passwd: the field passwords of upasswd, set, replaced and removed
// one field at a time.  Passwords come from the terminal without echo, or
// one line each from standard input when it is not a terminal; never from
// the command line.
#pragma once
#include <signal.h>

#include <cstddef>
#include <string>

int kaldo_passwd(int argc, char** argv);

constexpr size_t PWLINEMAX = 128;   // password line kept; a longer one is refused
constexpr int PWTMPTRIES = 100;     // temporary names tried beside upasswd
constexpr size_t PWKEYSCAP = 4096;  // more than any valid pwkeys file

// Echo off on a terminal for the life of the object; a signal that ends
// the program meanwhile first restores the terminal.  `on` tells whether
// the echo could be turned off.
struct pwnoecho {
  int fd;
  bool on = false;
  struct sigaction old[4];
  explicit pwnoecho(int f);
  ~pwnoecho();
  pwnoecho(const pwnoecho&) = delete;
  pwnoecho& operator=(const pwnoecho&) = delete;
};

// One line of fd, byte by byte so that nothing after it is consumed,
// keeping at most max + 1 characters (more marks it too long) and
// dropping a carriage return before the line end; false at end of input
// before any character.
bool pwline(int fd, std::string& line /*out*/, size_t max);

// Overwrites a secret before its memory is let go.
void pwwipe(std::string& s);

// One password read from fd: on a terminal prompted on the error stream
// with echo off and asked twice; otherwise one line (its line end, and a
// carriage return before it, dropped).  0, or -1 with msg set.
int pwask(int fd, const std::string& what, std::string& pw /*out*/, std::string& msg /*out*/);

// A small file read whole: 0; 1 when it does not exist (out empty); -1
// with msg when it cannot be read or holds more than cap bytes.
int pwslurp(const std::string& path, size_t cap, std::string& out /*out*/, std::string& msg /*out*/);

// Replaces path by a complete new file holding text: a temporary beside it
// created exclusively with mode 0600, written, synced and renamed over
// path, then the directory synced.  0, or -1 with msg; a failure before
// the rename leaves path as it was and no temporary behind.
int pwreplace(const std::string& path, const std::string& text, std::string& msg /*out*/);
