// The open-file table of index files (frebtfd, rlopnbi, btinit, btclsall),
// making an index current with its header and work entries (bthdrrd,
// opnbi) and ending an operation (closbi, btrelease).
//
// Invariants:
//  1. A slot is free exactly when its age is 0; its ID is then BTNOID.
//  2. The ages of the open slots are 1 ... k without gaps; 1 is the file
//     opened last (opnbi after a successful validation), k the oldest.
//  3. srchent and spareent are allocated exactly while an operation runs:
//     from opnbi to closbi or btrelease.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>

#include "btree/btint.h"
#include "support/errlog.h"
#include "support/fileio.h"
#include "support/openlayer.h"

bthdr hdr;
btid curbt = 0;
int curfd = -1;
unsigned char hdrimg[BTHDRSIZE];
unsigned char* srchent = nullptr;
unsigned char* spareent = nullptr;
int entroom = 0;
bool packed = false;
bool btexact = false;

int bthdrok(btid id);  // bthdrok.cc

namespace {
struct btslot {
  int16_t age = 0;
  btid id = BTNOID;
  int fd = -1;
};
btslot slots[NBTFILE];

void idnote(char* buf, size_t n, const char* fmt, btid id) { snprintf(buf, n, fmt, id); }

// Get a free slot, closing the oldest file when all are taken.
int frebtfd(int* slot) {
  for (int i = 0; i < NBTFILE; ++i) {
    if (slots[i].age == 0) {
      *slot = i;
      return 0;
    }
    if (slots[i].age == NBTFILE) {
      fio_forget(slots[i].fd);
      bcforget();
      if (clsfil(slots[i].fd) != 0) {
        char note[48];
        idnote(note, sizeof note, "for B-tree, ID = %d.", slots[i].id);
        logerr("frebtfd", "close", static_cast<int16_t>(slots[i].fd),
               static_cast<int16_t>(errno), note);
        return BTE_CLOSE;
      }
      for (btslot& s : slots)
        if (s.age > slots[i].age) --s.age;  // no slot is older: nothing moves
      slots[i] = btslot{};
      *slot = i;
      return 0;
    }
  }
  logerr("frebtfd", "", 0, 0, "internal error.");
  return BTE_NOSLOT;
}

int rlopnbi(btid id, int* fd) {
  char name[16];
  snprintf(name, sizeof name, "bt%.3d.idx", id);
  *fd = pthopn("$DBPATH:", name, O_RDWR, X_BINARY);
  if (*fd < 0) {
    logerr("rlopnbi", "pthopn", id, static_cast<int16_t>(errno), name);
    return BTE_OPEN;
  }
  fio_opened(*fd);  // its closing is reported: the slot's file is known once
  return 0;
}

int bthdrrd(btid id, int fd) {
  if (bcget(fd, 0, hdrimg, BTHDRSIZE)) {
    hdrdecode();
    return 0;
  }
  if (fio_pread(fd, hdrimg, BTHDRSIZE, 0) != BTHDRSIZE) {
    char note[48];
    idnote(note, sizeof note, "For B-tree, ID = %d.", id);
    logerr("bthdrrd", "read", static_cast<int16_t>(fd), static_cast<int16_t>(errno), note);
    return BTE_HDRRD;
  }
  bcput(fd, 0, hdrimg, BTHDRSIZE);
  hdrdecode();
  return 0;
}

int allocwork() {
  entroom = ENTHEAD + kround(hdr.kylen);
  srchent = new (std::nothrow) unsigned char[entroom]();
  if (srchent == nullptr) return BTE_NOMEM;
  spareent = new (std::nothrow) unsigned char[entroom]();
  if (spareent == nullptr) {
    freework();
    return BTE_NOMEM;
  }
  return 0;
}
}  // namespace

void hdrdecode() {
  hdr.rootbn = getl32(hdrimg);
  hdr.freebn = getl32(hdrimg + 4);
  hdr.nextbn = getl32(hdrimg + 8);
  hdr.w12 = getw16(hdrimg + 12);
  hdr.dupsok = static_cast<char>(hdrimg[14]);
  for (int k = 0; k < MXKYPART; ++k) {
    const unsigned char* d = hdrimg + 16 + 6 * k;
    hdr.kyd[k] = btkyd{getw16(d), getw16(d + 2), static_cast<char>(d[4])};
  }
  hdr.kylen = getw16(hdrimg + 64);
}

void hdrencode() {
  putl32(hdrimg, hdr.rootbn);
  putl32(hdrimg + 4, hdr.freebn);
  putl32(hdrimg + 8, hdr.nextbn);
}

void freework() {
  delete[] srchent;
  delete[] spareent;
  srchent = spareent = nullptr;
  packed = false;
}

int opnbi(btid id) {
  btbind();
  freework();
  curbt = 0;
  curfd = -1;
  for (btslot& s : slots) {
    if (s.age != 0 && s.id == id) {
      // The file may have been changed by another program since: the header
      // read again is validated again.
      int rc = bthdrrd(id, s.fd);
      if (rc == 0) rc = bthdrok(id);
      if (rc == 0) rc = allocwork();
      if (rc != 0) return rc;
      curbt = id;
      curfd = s.fd;
      return 0;
    }
  }
  int slot, fd;
  int rc = frebtfd(&slot);
  if (rc == 0) rc = rlopnbi(id, &fd);
  if (rc != 0) return rc;
  rc = bthdrrd(id, fd);
  if (rc == 0) rc = bthdrok(id);
  if (rc != 0) {
    fio_forget(fd);
    bcforget();
    clsfil(fd);
    return rc;
  }
  for (btslot& s : slots)
    if (s.age != 0) ++s.age;
  slots[slot] = btslot{1, id, fd};
  rc = allocwork();
  if (rc != 0) return rc;
  curbt = id;
  curfd = fd;
  return 0;
}

int closbi(btid id) {
  freework();
  curbt = 0;
  hdrencode();
  bool cached = bcvalid(curfd);
  bool ok = fio_pwrite(curfd, hdrimg, BTHDRMUT, 0) == BTHDRMUT;
  bcwrote(curfd, 0, hdrimg, BTHDRMUT, BTHDRSIZE, cached, ok);
  if (!ok) {
    char note[48];
    idnote(note, sizeof note, "For B-tree, ID = %d.", id);
    logerr("closbi", "write", static_cast<int16_t>(curfd), static_cast<int16_t>(errno), note);
    return BTE_HDRWR;
  }
  return 0;
}

void btrelease() {
  freework();
  curbt = 0;
}

void btinit() {
  bcforget();
  for (btslot& s : slots) {
    if (s.age != 0) fio_forget(s.fd);  // left open, no longer followed
    s = btslot{};
  }
}

void btclsall() {
  bcforget();
  for (btslot& s : slots) {
    if (s.age != 0) {
      fio_forget(s.fd);
      clsfil(s.fd);
    }
    s = btslot{};
  }
  curfd = -1;
}

btid btslotid(int i, int16_t* age) {
  *age = slots[i].age;
  return slots[i].id;
}
