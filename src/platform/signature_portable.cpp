// Ed25519 verification, SHA-512 and BLAKE2b-512 without a crypto library.
//
// The field arithmetic follows the compact 16 x 16-bit limb representation
// (each limb in an int64_t, carried after every product), which is short
// enough to read in one sitting; speed does not matter for checking an
// update's signature once.
#include "platform/signature_portable.h"

#include <cstring>
#include <vector>

namespace vokar::platform::signature::portable {
namespace {

// ---- SHA-512 (FIPS 180-4) ---------------------------------------------------

constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,};

// Also the initialisation vector of BLAKE2b, which uses the same eight words.
constexpr uint64_t kSha512Iv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,};

// n must be 1 to 63: with 0 the left shift would be by 64, which is undefined.
uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
uint64_t load64_be(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

uint64_t load64_le(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Mixes one 128-byte block into the state. Additions wrap modulo 2^64 as the algorithm requires,
// hence the unsigned types throughout.
void sha512_block(uint64_t state[8], const uint8_t* block) {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = load64_be(block + 8 * i);
  // Each further word depends on the words 2, 7, 15 and 16 places back, so the schedule has to be
  // filled in ascending order.
  for (int i = 16; i < 80; ++i) {
    uint64_t s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 80; ++i) {
    uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + kSha512K[i] + w[i];
    uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The working variables are added to the old state, not stored over it; this chains each block
  // to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// ---- BLAKE2b (RFC 7693), 64-byte output, no key --------------------------------

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// `counter` is the number of message bytes up to and including this block, without zero padding.
// `last` must be set for the final block alone, since it changes the result.
void blake2b_compress(uint64_t h[8], const uint8_t* block, uint64_t counter, bool last) {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = load64_le(block + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kSha512Iv[i];
  }
  v[12] ^= counter;  // the low word; inputs here stay far below 2^64 bytes
  if (last) v[14] = ~v[14];
  auto g = [&v](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
  };
  // Twelve rounds, one per row of kSigma: the first four calls mix the columns of the 4 x 4 state,
  // the next four its diagonals. Each round uses every message word once.
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

// ---- Field arithmetic modulo p = 2^255 - 19 ------------------------------------

using Fe = std::array<int64_t, 16>;

// An element is the sum of limb i times 2^(16 i). Between carries a limb may be negative or wider
// than 16 bits, so one value has many limb forms.
constexpr Fe kZero{};
constexpr Fe kOne{1};
constexpr Fe kD{0x78a3, 0x1359, 0x4dca, 0x75eb, 0xd8ab, 0x4141, 0x0a4d, 0x0070,
                0xe898, 0x7779, 0x4079, 0x8cc7, 0xfe73, 0x2b6f, 0x6cee, 0x5203};
// Twice kD modulo p. The top limb doubles to 0xa406 and loses 0x8000, giving 0x2406; the 19 of p
// returns in the lowest, 0xf146 + 0x13 = 0xf159.
constexpr Fe kD2{0xf159, 0x26b2, 0x9b94, 0xebd6, 0xb156, 0x8283, 0x149a, 0x00e0,
                 0xd130, 0xeef3, 0x80f2, 0x198e, 0xfce7, 0x56df, 0xd9dc, 0x2406};
constexpr Fe kBaseX{0xd51a, 0x8f25, 0x2d60, 0xc956, 0xa7b2, 0x9525, 0xc760, 0x692c,
                    0xdc5c, 0xfdd6, 0xe231, 0xc0a4, 0x53fe, 0xcd6e, 0x36d3, 0x2169};
constexpr Fe kBaseY{0x6658, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666,
                    0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666};
constexpr Fe kSqrtMinusOne{0xa0b0, 0x4a0e, 0x1b27, 0xc4ee, 0xe478, 0xad2f, 0x1806, 0x2f43,
                           0xd7a7, 0x3dfb, 0x0099, 0x2b4d, 0xdf0b, 0x4fc1, 0x2480, 0x2b83};

// Moves what exceeds 16 bits into the next limb. Adding 2^16 first and passing on c - 1 cancel
// out: 0x12345 becomes 0x22345, c is 2, the next limb gets 1 and 0x2345 stays. A limb of -1
// becomes 0xffff and passes on -1.
void carry(Fe& o) {
  for (std::size_t i = 0; i < 16; ++i) {
    o[i] += (int64_t{1} << 16);
    int64_t c = o[i] >> 16;  // arithmetic shift: floor division
    if (i < 15) {
      o[i + 1] += c - 1;
    } else {
      // The carry out of limb 15 weighs 2^256, which is 38 modulo p, so it re-enters at limb 0.
      // That can overfill limb 0 again, which is why callers carry more than once.
      o[0] += 38 * (c - 1);
    }
    o[i] -= c * (int64_t{1} << 16);
  }
}

// Neither add nor sub carries, so limbs grow by about a bit per call. The few sums chained before
// a mul here leave ample room in its 64-bit columns.
void add(Fe& o, const Fe& a, const Fe& b) {
  for (std::size_t i = 0; i < 16; ++i) o[i] = a[i] + b[i];
}

void sub(Fe& o, const Fe& a, const Fe& b) {
  for (std::size_t i = 0; i < 16; ++i) o[i] = a[i] - b[i];
}

void mul(Fe& o, const Fe& a, const Fe& b) {
  // The product is collected in t before o is written, so o may be the same object as a or b;
  // square(c, c) relies on that.
  int64_t t[31] = {};
  for (std::size_t i = 0; i < 16; ++i)
    for (std::size_t j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
  // Column i + 16 weighs 2^256 times column i, so it folds back with factor 38. Column 15 has no
  // partner, because t ends at 30.
  for (std::size_t i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  for (std::size_t i = 0; i < 16; ++i) o[i] = t[i];
  carry(o);
  carry(o);
}

void square(Fe& o, const Fe& a) { mul(o, a, a); }

// a^(p-2): the inverse (of a non-zero a).
void invert(Fe& o, const Fe& a) {
  // p - 2 is 2^255 - 21, whose bits 254 to 0 are all ones except bits 2 and 4. Starting from a
  // covers bit 254; the loop squares for each lower bit and multiplies where it is one. Zero gives
  // zero.
  Fe c = a;
  for (int i = 253; i >= 0; --i) {
    square(c, c);
    if (i != 2 && i != 4) mul(c, c, a);
  }
  o = c;
}

// a^((p-5)/8), the step of a square root.
void pow2523(Fe& o, const Fe& a) {
  // The exponent is 2^252 - 3: bits 251 to 0 are ones except bit 1, and starting from a covers bit
  // 251.
  Fe c = a;
  for (int i = 250; i >= 0; --i) {
    square(c, c);
    if (i != 1) mul(c, c, a);
  }
  o = c;
}

// The canonical little-endian encoding (fully reduced).
std::array<uint8_t, 32> pack(const Fe& n) {
  Fe t = n;
  carry(t);
  carry(t);
  carry(t);
  // After the carries the value is below 2^256 = 2p + 38, so p may have to be subtracted twice.
  for (int round = 0; round < 2; ++round) {
    Fe m{};
    // 0xffed, 0xffff and 0x7fff are the limbs of p. Bit 16 of a negative difference is set and
    // serves as the borrow for the next limb.
    m[0] = t[0] - 0xffed;
    for (std::size_t i = 1; i < 15; ++i) {
      m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xffff;
    }
    m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
    bool borrow = ((m[15] >> 16) & 1) != 0;
    m[14] &= 0xffff;
    if (!borrow) t = m;  // t >= p: take t - p
  }
  std::array<uint8_t, 32> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(t[i] & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>((t[i] >> 8) & 0xff);
  }
  return out;
}

// Compares packed forms, because equal values can differ limb by limb.
bool equal(const Fe& a, const Fe& b) { return pack(a) == pack(b); }

int parity(const Fe& a) { return pack(a)[0] & 1; }

// ---- Points in extended coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, xy = T/Z --

using Point = std::array<Fe, 4>;

// p += q. The formula also holds for doubling and for the neutral element, so scalar_mult needs no
// special cases. p is written only after the last read of q, which lets both be the same object.
void point_add(Point& p, const Point& q) {
  Fe a, b, c, d, t, e, f, g, h;
  sub(a, p[1], p[0]);
  sub(t, q[1], q[0]);
  mul(a, a, t);
  add(b, p[0], p[1]);
  add(t, q[0], q[1]);
  mul(b, b, t);
  mul(c, p[3], q[3]);
  mul(c, c, kD2);
  mul(d, p[2], q[2]);
  add(d, d, d);
  sub(e, b, a);
  sub(f, d, c);
  add(g, d, c);
  add(h, b, a);
  mul(p[0], e, f);
  mul(p[1], h, g);
  mul(p[2], g, f);
  mul(p[3], e, h);
}

// [s]q for a little-endian 256-bit scalar; the inputs are public, so plain
// double-and-add will do.
Point scalar_mult(const Point& q, const uint8_t s[32]) {
  Point acc{kZero, kOne, kOne, kZero};  // the neutral element
  // Goes from the highest bit down; bit 10, for example, is bit 2 of byte 1. Leading zero bits
  // only double the neutral element, which leaves it unchanged.
  for (int i = 255; i >= 0; --i) {
    point_add(acc, acc);
    if ((s[i / 8] >> (i % 8)) & 1) point_add(acc, q);
  }
  return acc;
}

std::array<uint8_t, 32> encode(const Point& p) {
  Fe zi, tx, ty;
  invert(zi, p[2]);
  mul(tx, p[0], zi);
  mul(ty, p[1], zi);
  auto out = pack(ty);
  // A packed y is below 2^255, so the top bit is free to carry the parity of x.
  out[31] = static_cast<uint8_t>(out[31] ^ (parity(tx) << 7));
  return out;
}

// The point an encoding names, negated (-A is what verification adds);
// false for a y at or above p, a y with no x on the curve, or x = 0 with
// the sign bit set.
bool decode_negated(Point& r, const std::array<uint8_t, 32>& bytes) {
  Fe y{};
  for (std::size_t i = 0; i < 16; ++i) y[i] = bytes[2 * i] + (int64_t{bytes[2 * i + 1]} << 8);
  y[15] &= 0x7fff;
  std::array<uint8_t, 32> canonical = bytes;
  canonical[31] &= 0x7f;
  // pack reduces modulo p, so a y at or above p comes back as different bytes: p itself would come
  // back as all zeros.
  if (pack(y) != canonical) return false;  // y >= p

  // The curve equation gives x^2 = (y^2 - 1) / (d y^2 + 1). The root is taken as num * den^3 *
  // (num * den^7)^((p-5)/8), which avoids a separate inversion.
  Fe num, den, den2, den4, den6, t, chk, x;
  r[1] = y;
  r[2] = kOne;
  square(num, y);
  mul(den, num, kD);
  sub(num, num, r[2]);  // y^2 - 1
  add(den, r[2], den);  // d y^2 + 1

  square(den2, den);
  square(den4, den2);
  mul(den6, den4, den2);
  mul(t, den6, num);
  mul(t, t, den);  // num * den^7
  pow2523(t, t);
  mul(t, t, num);
  mul(t, t, den);
  mul(t, t, den);
  mul(x, t, den);  // candidate root of num/den

  square(chk, x);
  mul(chk, chk, den);
  // The candidate's square can be off by a factor of -1; multiplying x by a square root of -1
  // corrects that. If the second check fails too, num/den has no root.
  if (!equal(chk, num)) mul(x, x, kSqrtMinusOne);
  square(chk, x);
  mul(chk, chk, den);
  if (!equal(chk, num)) return false;

  const int sign = bytes[31] >> 7;
  if (equal(x, kZero) && sign == 1) return false;
  // p is odd, so negating a non-zero x flips its parity. An x that already has the encoded sign is
  // the point itself and must be negated.
  if (parity(x) == sign) sub(x, kZero, x);  // negated: the opposite sign
  r[0] = x;
  // T is X * Y here because Z is 1.
  mul(r[3], r[0], r[1]);
  return true;
}

// ---- Scalars modulo the group order L -------------------------------------------

constexpr int64_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// x (64 limbs of 8 bits, little-endian) reduced modulo L into 32 bytes.
void mod_l(uint8_t r[32], int64_t x[64]) {
  // Clears the upper limbs from the top down by subtracting 16 * x[i] * L, placed 32 limbs lower.
  // The top byte of L, 0x10, times 16 is 256, exactly one unit of limb i, so x[i] can simply be
  // set to zero.
  for (int i = 63; i >= 32; --i) {
    int64_t c = 0;
    int j = i - 32;
    for (; j < i - 12; ++j) {
      x[j] += c - 16 * x[i] * kL[j - (i - 32)];
      // Rounding to nearest keeps limbs between -128 and 127: 200 gives c = 1 and leaves -56.
      c = (x[j] + 128) >> 8;
      x[j] -= c * 256;
    }
    x[j] += c;
    x[i] = 0;
  }
  int64_t c = 0;
  for (int j = 0; j < 32; ++j) {
    // x[31] >> 4 counts the multiples of 2^252 left, and that many times L is taken off. x[31]
    // itself changes only in the last pass, so the count holds for all limbs.
    x[j] += c - (x[31] >> 4) * kL[j];
    c = x[j] >> 8;
    x[j] &= 255;
  }
  // c is the carry left over; if the subtraction went below zero it is -1, and this adds L back
  // once.
  for (int j = 0; j < 32; ++j) x[j] -= c * kL[j];
  for (int i = 0; i < 32; ++i) {
    // At i = 31 this writes x[32], so x needs more than the 32 limbs of the result.
    x[i + 1] += x[i] >> 8;
    r[i] = static_cast<uint8_t>(x[i] & 255);
  }
}

// True when the little-endian 32-byte scalar is below L.
bool below_order(const uint8_t s[32]) {
  // Starts at the most significant byte; the first byte that differs decides.
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kL[i]) return true;
    if (s[i] > kL[i]) return false;
  }
  return false;  // equal to L
}

}  // namespace

Sha512 sha512(std::span<const uint8_t> data) {
  uint64_t state[8];
  std::memcpy(state, kSha512Iv, sizeof state);
  std::size_t full = data.size() / 128;
  for (std::size_t i = 0; i < full; ++i) sha512_block(state, data.data() + 128 * i);
  uint8_t tail[256] = {};
  std::size_t rest = data.size() - 128 * full;
  if (rest > 0) std::memcpy(tail, data.data() + 128 * full, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 16-byte length need 17 bytes: a rest of 111 just fills one block, 112
  // takes a second. The zero-filled tail supplies the padding between them.
  std::size_t tail_blocks = rest + 1 + 16 <= 128 ? 1 : 2;
  // The message length in bits, as a 128-bit big-endian count.
  const uint64_t bits_low = static_cast<uint64_t>(data.size()) << 3;
  // These are the three top bits that the shift by 3 drops from bits_low.
  const uint64_t bits_high = static_cast<uint64_t>(data.size()) >> 61;
  uint8_t* length = tail + 128 * tail_blocks - 16;
  for (int i = 0; i < 8; ++i) {
    length[i] = static_cast<uint8_t>(bits_high >> (56 - 8 * i));
    length[8 + i] = static_cast<uint8_t>(bits_low >> (56 - 8 * i));
  }
  for (std::size_t i = 0; i < tail_blocks; ++i) sha512_block(state, tail + 128 * i);
  Sha512 out{};
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(state[i] >> (56 - 8 * j));
  return out;
}

Blake2b512 blake2b512(std::span<const uint8_t> data) {
  uint64_t h[8];
  std::memcpy(h, kSha512Iv, sizeof h);
  h[0] ^= 0x01010000ULL ^ 64;  // depth 1, fan-out 1, no key, 64-byte output
  std::size_t offset = 0;
  // Every block but the last is compressed as it comes; the last one (full
  // or not, and an empty message's zero block) carries the final flag.
  while (data.size() - offset > 128) {
    // Advanced before the call because the counter includes the current block. With 129 bytes, one
    // block goes in with counter 128 and the last with 129; with exactly 128, only the last one
    // runs.
    offset += 128;
    blake2b_compress(h, data.data() + offset - 128, offset, false);
  }
  uint8_t last[128] = {};
  std::size_t rest = data.size() - offset;
  if (rest > 0) std::memcpy(last, data.data() + offset, rest);
  blake2b_compress(h, last, data.size(), true);
  Blake2b512 out{};
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(h[i] >> (8 * j));
  return out;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& sig) {
  const uint8_t* r_bytes = sig.data();
  const uint8_t* s_bytes = sig.data() + 32;
  // [L]B is the neutral element, so S + L would satisfy the equation as well as S; the bound
  // leaves one accepted form.
  if (!below_order(s_bytes)) return false;
  Point minus_a;
  if (!decode_negated(minus_a, key)) return false;

  // The hash covers R, the key and the message in this order. sha512 takes one contiguous span, so
  // the whole message is copied.
  std::vector<uint8_t> hashed;
  hashed.reserve(64 + message.size());
  hashed.insert(hashed.end(), r_bytes, r_bytes + 32);
  hashed.insert(hashed.end(), key.begin(), key.end());
  hashed.insert(hashed.end(), message.begin(), message.end());
  Sha512 h = sha512(hashed);
  int64_t wide[64];
  for (int i = 0; i < 64; ++i) wide[i] = h[static_cast<std::size_t>(i)];
  uint8_t k[32];
  // Reducing modulo L brings the 64-byte hash down to the 32 bytes scalar_mult reads.
  mod_l(k, wide);

  Point base{kBaseX, kBaseY, kOne, kZero};
  mul(base[3], kBaseX, kBaseY);
  Point check = scalar_mult(minus_a, k);       // -[k]A
  point_add(check, scalar_mult(base, s_bytes));  // [S]B - [k]A
  // A valid signature has R = [S]B - [k]A. Comparing encodings means R is never decoded, and an R
  // that is not in canonical form cannot match.
  return std::memcmp(encode(check).data(), r_bytes, 32) == 0;
}

}  // namespace vokar::platform::signature::portable
