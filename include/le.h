// Little-endian helpers for every on-disk integer: files are always read
// and written byte by byte through these, never by casting a buffer.
#pragma once
#include <cstdint>
#include <cstring>

// Converts 16-bit and 32-bit integers and doubles to and from byte sequences, lowest byte first,
// using shifts so that neither host byte order nor buffer alignment matters. Each put is the
// inverse of its get; the caller supplies 2, 4 or 8 accessible bytes.
inline int16_t getw16(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  // The cast to int16_t restores the sign: bytes FE FF combine to 65534 and become -2.
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}
inline int32_t getl32(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  // Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}
inline void putw16(void* p, int16_t v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  uint16_t u = static_cast<uint16_t>(v);
  b[0] = static_cast<unsigned char>(u);
  b[1] = static_cast<unsigned char>(u >> 8);
}
inline void putl32(void* p, int32_t v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  uint32_t u = static_cast<uint32_t>(v);
  b[0] = static_cast<unsigned char>(u);
  b[1] = static_cast<unsigned char>(u >> 8);
  b[2] = static_cast<unsigned char>(u >> 16);
  b[3] = static_cast<unsigned char>(u >> 24);
}
inline double getf64(const void* p) {
  uint64_t u = 0;
  const unsigned char* b = static_cast<const unsigned char*>(p);
  // Runs from the highest byte down, so b[7] ends in the top eight bits.
  for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
inline void putf64(void* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  unsigned char* b = static_cast<unsigned char*>(p);
  // With IEEE doubles, 1.0 is stored as six zero bytes, then F0 3F.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
}
