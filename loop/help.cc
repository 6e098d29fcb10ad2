// help: a help text from the help directory, copied to the output.  The
// topic is typed by the user and becomes part of a path: one that could
// leave the help directory is answered like a missing topic.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/loopstate.h"
#include "loop/commands.h"
#include "support/openlayer.h"

constexpr int TOPICMAX = 79;   // characters of the topic word
constexpr int HELPLINE = 131;  // characters per line copied
static_assert(TOPICMAX == 79, "the scan format below reads TOPICMAX characters");

// The help directory: KALDO, else the installed data directory, else the
// source tree (so that help works from the build tree).
static std::string helpdir() {
  const char* k = getenv("KALDO");
  if (k) return k;
  struct stat st;
  std::string inst = KALDO_DATADIR_TEXT;
  if (stat((inst + "/hdoc").c_str(), &st) == 0) return inst;
  return KALDO_SRCDIR_TEXT;
}

// A topic names a file inside the help directory only: no directory
// separator, and no leading dot (which also covers "." and "..").
static bool topicok(const char* topic) {
  return topic[0] != '.' && strchr(topic, '/') == nullptr;
}

void helpcmd(const char* subject) {
  char topic[TOPICMAX + 1];
  if (!subject || sscanf(subject, "%79s", topic) != 1) snprintf(topic, sizeof topic, "help");
  FILE* fp = nullptr;
  if (topicok(topic)) {
    std::string path = helpdir() + "/hdoc/" + topic;
    fp = opnstr(path.c_str(), "r", 1);
  }
  if (!fp) {
    fputs("No help is available on this subject.\n", stderr);
    return;
  }
  char line[HELPLINE + 1];
  while (fgets(line, sizeof line, fp)) fputs(line, outfp);
  if (clsstr(fp) < 0) fclose(fp);
}
