// Files for the tests: whole files read and written, what a descriptor
// gives to its end, fresh directories under /tmp and their removal, files
// copied between directories, what a directory still holds, and images of
// a database directory (name -> bytes) read, written and compared.
#pragma once
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace e2e {

// A missing file reads as "".
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

constexpr size_t DRAINSIZE = 65536;  // bytes taken from a descriptor at a time

// What fd gives until its end (a pipe's: once no writer is left); fd is
// closed then.
inline std::string drain(int fd) {
  std::string s;
  char buf[DRAINSIZE];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) s.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return s;
}

// Anything at path, a dangling link included.
inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The names dir holds (none when it cannot be read).
inline std::set<std::string> names(const std::string& dir) {
  std::error_code ec;
  std::set<std::string> s;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    s.insert(it->path().filename().string());
  return s;
}

// "" when dir holds nothing, else the names it holds (sorted, each followed
// by a blank); a directory that cannot be read says so.
inline std::string leftover(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return "cannot read " + dir + ": " + ec.message();
  std::sort(names.begin(), names.end());
  std::string s;
  for (const std::string& n : names) s += n + " ";
  return s;
}

// A new directory /tmp/<prefix>XXXXXX; "" when it cannot be made.  Keep the
// prefix short where the directory holds KALDOTMP (17 characters at most).
inline std::string newtempdir(const std::string& prefix) {
  std::string t = "/tmp/" + prefix + "XXXXXX";
  return mkdtemp(t.data()) != nullptr ? t : "";
}

// Removes dir and all below it; "" or what went wrong.
inline std::string removetree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ec ? "cannot remove " + dir + ": " + ec.message() : "";
}

// A fresh directory /tmp/<prefix>XXXXXX for the life of the object (dir ""
// when it cannot be made).
struct tempdir {
  std::string dir;
  explicit tempdir(const std::string& prefix) : dir(newtempdir(prefix)) {}
  ~tempdir() {
    if (!dir.empty()) removetree(dir);
  }
  tempdir(const tempdir&) = delete;
  tempdir& operator=(const tempdir&) = delete;
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Copies the files of `from` named in names into `to`; "" or what went
// wrong.
inline std::string copyfiles(const std::string& from, const std::string& to,
                             const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    std::error_code ec;
    std::filesystem::copy_file(from + "/" + n, to + "/" + n, ec);
    if (ec) return "cannot copy " + from + "/" + n + ": " + ec.message();
  }
  return "";
}

// One entry of a directory: a file's bytes, or a directory (the names of
// its entries, one a line).
struct fent {
  bool isdir = false;
  std::string data;
  bool operator==(const fent&) const = default;
};
using image = std::map<std::string, fent>;

// The entries of dir whose names keep accepts.
inline image readimage(const std::string& dir, const std::function<bool(const std::string&)>& keep) {
  namespace fs = std::filesystem;
  image m;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (!keep(n)) continue;
    fent f;
    if (it->is_directory()) {
      f.isdir = true;
      for (const fs::directory_entry& s : fs::directory_iterator(it->path()))
        f.data += s.path().filename().string() + "\n";
    } else {
      f.data = slurp(it->path().string());
    }
    m[n] = f;
  }
  return m;
}

// Writes the entries of m into dir (made when missing); a directory entry
// is made empty.
inline void writeimage(const std::string& dir, const image& m) {
  std::filesystem::create_directories(dir);
  for (const auto& [n, f] : m) {
    if (f.isdir)
      std::filesystem::create_directory(dir + "/" + n);
    else
      spit(dir + "/" + n, f.data);
  }
}

// "" when equal, else where they differ, a few words per entry.
inline std::string differ(const image& got, const image& want) {
  std::string d;
  auto say = [&](const std::string& s) { d += (d.empty() ? "" : "; ") + s; };
  for (const auto& [n, f] : want) {
    auto it = got.find(n);
    if (it == got.end()) {
      say(n + " is gone");
    } else if (it->second.isdir != f.isdir) {
      say(n + " changed kind");
    } else if (it->second.data != f.data) {
      const std::string& g = it->second.data;
      size_t i = 0;
      while (i < f.data.size() && i < g.size() && g[i] == f.data[i]) ++i;
      say(n + " differs from byte " + std::to_string(i) +
          (g.size() != f.data.size()
               ? " (" + std::to_string(g.size()) + " bytes, not " + std::to_string(f.data.size()) + ")"
               : ""));
    }
  }
  for (const auto& [n, f] : got)
    if (!want.count(n)) say(n + " appeared");
  return d;
}

}  // namespace e2e
