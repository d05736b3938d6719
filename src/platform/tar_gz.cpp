/*
 * Inflates a gzip stream into a string under a size cap, and walks the headers of an uncompressed
 * tar archive to copy out one file. The two public functions share no state: what gunzip returns
 * is the form of input tar_file reads. The walk goes block by block, proving each header's
 * checksum and size before it uses the entry's name or data. Failures come back as error text.
 */
#include "platform/tar_gz.h"

#define ZLIB_CONST
#include <zlib.h>

#include <cstdint>
#include <optional>

namespace vokar::platform {
namespace {

constexpr std::size_t kBlock = 512;

// A numeric header field: octal text (space or NUL ended), or GNU's
// base-256 form (first byte with the high bit set) for large values.
std::optional<uint64_t> header_number(std::string_view field) {
  // The high bit only marks the form, so it is masked off and the remaining bytes are read
  // big-endian: 80 00 02 00 gives 512.
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80) != 0) {
    uint64_t v = static_cast<unsigned char>(field[0]) & 0x7f;
    for (std::size_t i = 1; i < field.size(); ++i) {
      // A value above this limit would lose its top bits in the shift. Leading zero bytes pass, so
      // a long field may hold a small number.
      if (v > (UINT64_MAX >> 8)) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
    return v;
  }
  uint64_t v = 0;
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool digits = false;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    v = (v << 3) | static_cast<uint64_t>(field[i] - '0');
    digits = true;
  }
  // Only padding may follow the digits: "17 " reads as 15, while "18" fails because 8 is not
  // octal.
  for (; i < field.size(); ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  // A blank field is an error, not zero.
  if (!digits) return std::nullopt;
  return v;
}

std::string_view c_text(std::string_view field) {
  auto nul = field.find('\0');
  return nul == std::string_view::npos ? field : field.substr(0, nul);
}

bool checksum_ok(std::string_view header) {
  auto stored = header_number(header.substr(148, 8));
  if (!stored) return false;
  // The checksum is defined with its own eight bytes taken as spaces, and the bytes must be added
  // unsigned. The header has to be a whole block.
  uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? static_cast<uint64_t>(' ') : static_cast<unsigned char>(header[i]);
  return sum == *stored;
}

std::string_view without_dot_slash(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  return name;
}

}  // namespace

Expected<std::string> gunzip(std::string_view compressed, std::size_t max_bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper and check its trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return unexpected(std::string("could not start decompressing"));
  std::string out;
  char chunk[65536];
  z.next_in = reinterpret_cast<const Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(0);
  std::size_t offered = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // avail_in is narrower than size_t on 64-bit systems, so the input is handed over in pieces of
    // at most 1 GiB.
    if (z.avail_in == 0 && offered < compressed.size()) {
      std::size_t n = std::min<std::size_t>(compressed.size() - offered, 1u << 30);
      z.next_in = reinterpret_cast<const Bytef*>(compressed.data() + offered);
      z.avail_in = static_cast<uInt>(n);
      offered += n;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR, zlib's answer when it can make no progress, ends here too, so empty input is
    // reported as damaged.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return unexpected(std::string("the compressed data is damaged"));
    }
    std::size_t produced = sizeof chunk - z.avail_out;
    // Tested before appending, so the result never grows past max_bytes; exactly max_bytes is
    // still accepted.
    if (out.size() + produced > max_bytes) {
      inflateEnd(&z);
      return unexpected(std::string("the unpacked data is too large"));
    }
    out.append(chunk, produced);
    if (rc == Z_OK && produced == 0 && z.avail_in == 0 && offered >= compressed.size()) {
      inflateEnd(&z);
      return unexpected(std::string("the compressed data ends early"));
    }
  }
  inflateEnd(&z);
  return out;
}

Expected<std::string> tar_file(std::string_view archive, std::string_view name) {
  const std::string damaged = "the archive is damaged";
  std::string long_name;  // from a GNU 'L' entry, for the next header
  bool have_long_name = false;
  std::size_t at = 0;
  while (at + kBlock <= archive.size()) {
    std::string_view header = archive.substr(at, kBlock);
    // This has to come before the checksum test, which would refuse an all-zero block for its
    // blank checksum field.
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // end of archive
    if (!checksum_ok(header)) return unexpected(damaged);
    auto size = header_number(header.substr(124, 12));
    if (!size) return unexpected(damaged);
    std::size_t data_at = at + kBlock;
    // The loop condition keeps data_at within the archive, so the subtraction cannot wrap.
    // Bounding the size here also keeps the rounding below from overflowing.
    if (*size > archive.size() - data_at) return unexpected(damaged);
    // Data fills whole blocks: 513 bytes take up 1024, and 0 take up none.
    std::size_t padded = static_cast<std::size_t>((*size + kBlock - 1) / kBlock * kBlock);
    std::string_view data = archive.substr(data_at, static_cast<std::size_t>(*size));
    char type = header[156];

    std::string entry;
    // A long name serves just the next header, whatever its type, and replaces the name stored
    // there.
    if (have_long_name) {
      entry = std::string(c_text(long_name));
      have_long_name = false;
    } else {
      std::string_view prefix = header.substr(257, 6).starts_with("ustar") ? c_text(header.substr(345, 155))
                                                                            : std::string_view();
      entry = prefix.empty() ? std::string(c_text(header.substr(0, 100)))
                             : std::string(prefix) + "/" + std::string(c_text(header.substr(0, 100)));
    }

    // An 'L' entry's data is a name, not a file. '\0' is the older mark for a regular file. The
    // first match is returned, so later duplicates are not seen.
    if (type == 'L') {
      long_name = std::string(data);
      have_long_name = true;
    } else if ((type == '0' || type == '\0') && without_dot_slash(entry) == without_dot_slash(name)) {
      return std::string(data);
    }
    // Other entries (folders, links, pax records) are passed over.
    if (padded > archive.size() - data_at) padded = archive.size() - data_at;
    // After the clamp this cannot pass the archive's end, so a last entry without its padding ends
    // the walk quietly.
    at = data_at + padded;
  }
  return unexpected("the archive holds no file " + std::string(name));
}

}  // namespace vokar::platform
