/*
 * Hashes a message that may arrive in pieces of any size. Sha256Update gathers bytes in the
 * state's block and has Compress fold every full 64 of them into the eight words of `h`. Sha256Hex
 * sends the padding through the same Sha256Update, then prints `h`. Between calls `used` stays
 * below 64, which the copying and the padding count rely on.
 */
#include "sha256.h"

#include <cstring>

namespace {

const uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(uint32_t h[8], const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | static_cast<uint32_t>(block[4 * i + 3]);
  }
  // Stretches the block's 16 words to 64, each from four earlier ones, so the order must ascend.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        k + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the old words, not replacing them, chains each block to those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

void Sha256Update(Sha256State& state, const void* data, size_t length) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  state.length += length;
  if (state.used > 0) {
    const size_t take = length < 64 - state.used ? length : 64 - state.used;
    std::memcpy(state.block + state.used, bytes, take);
    state.used += take;
    bytes += take;
    length -= take;
    // A block still short must wait; going on would copy to its start and reset `used`.
    if (state.used < 64) return;
    Compress(state.h, state.block);
    state.used = 0;
  }
  for (; length >= 64; bytes += 64, length -= 64) Compress(state.h, bytes);
  // Here `used` is 0, so the remaining 0 to 63 bytes go to the block's start.
  std::memcpy(state.block, bytes, length);
  state.used = length;
}

std::string Sha256Hex(Sha256State& state) {
  // Taken before the padding, because the calls below raise `state.length` too.
  const uint64_t bits = state.length * 8;
  const unsigned char pad = 0x80;
  const unsigned char zero[64] = {};
  Sha256Update(state, &pad, 1);
  // Zeros up to byte 56 of a block leave room for the length. After "abc" and the 0x80 `used` is
  // 4, giving 52 zeros; at 60 it gives 60, running into a further block.
  Sha256Update(state, zero, (64 + 56 - state.used) % 64);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  // These eight bytes fill the block, so it is compressed and `h` is final.
  Sha256Update(state, length, 8);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint32_t word : state.h) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xF];
  }
  return hex;
}

std::string Sha256Of(const std::string& bytes) {
  Sha256State state;
  Sha256Update(state, bytes.data(), bytes.size());
  return Sha256Hex(state);
}
