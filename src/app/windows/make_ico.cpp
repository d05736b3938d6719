// Build-time tool of the Windows build: packs PNG images into one .ico file
// (the executable's icon resource; each image stored as PNG, which Windows
// reads from Vista on).
//
//   make_ico OUT.ico IMAGE.png...
//
// Each PNG's size is read from its header; 256 and larger is written as 0,
// as the format wants.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t big_endian(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xff);
  out += char((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: make_ico OUT.ico IMAGE.png...\n", stderr);
    return 2;
  }
  std::vector<std::string> images;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
      std::fprintf(stderr, "make_ico: %s is not a PNG image\n", argv[i]);
      return 1;
    }
    images.push_back(std::move(bytes));
  }
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon
  put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const std::string& png : images) {
    std::uint32_t width = big_endian(png, 16), height = big_endian(png, 20);
    out += char(width >= 256 ? 0 : width);
    out += char(height >= 256 ? 0 : height);
    out += char(0);   // no palette
    out += char(0);   // reserved
    put16(out, 1);    // colour planes
    put16(out, 32);   // bits per pixel
    put32(out, static_cast<std::uint32_t>(png.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(png.size());
  }
  for (const std::string& png : images) out += png;
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) {
    std::fprintf(stderr, "make_ico: %s could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
