// SHA-256 (FIPS 180-4), fed in pieces: the hash of a file the program
// copies, computed while it is read, and of the copy read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256State {
  uint32_t h[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                   0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  uint64_t length = 0;  // bytes fed so far
  unsigned char block[64] = {};
  size_t used = 0;  // bytes of `block` waiting for the rest of their block
};

// Feeds `length` bytes at `data`.
void Sha256Update(Sha256State& state, const void* data, size_t length);
// The hash of all that was fed, as 64 lowercase hexadecimal digits; the
// state is used up.
std::string Sha256Hex(Sha256State& state);
// The hash of `bytes` at once.
std::string Sha256Of(const std::string& bytes);
