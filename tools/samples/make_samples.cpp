// make-samples: writes the firmware archives of the sample catalogue
// (tools/news-server/sample-catalogue.json) into one folder, from generated images:
//
//   Model_M_V2.1.zip        readme.txt, Model_M_V2.1.bin (a mainboard binary, sent over YModem)
//   Model_Screen_V2.2.zip   readme.txt, Model_Screen_V2.2.bin (a screen image whose name marks no target: only unpacked)
//   Model_G_V2.3.zip        readme.txt, Model_G_V2.3.hex (an Intel HEX program for the ATmega2560)
//
//   make-samples --out DIR [--hex FILE]     (no --hex: no HEX archive)

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Members = std::vector<std::pair<std::string, std::string>>;

// Bytes that look like a real image (no long runs), the same at every build.
std::string generated_image(std::size_t size, std::uint32_t seed) {
  std::string image(size, '\0');
  std::uint32_t state = seed;
  for (auto& byte : image) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFF);
  }
  return image;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_zip(const fs::path& file, const Members& members) {
  const fs::path partial = file.string() + ".partial";
  fs::remove(partial);
  int error = 0;
  zip_t* archive = zip_open(partial.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + partial.string());
  for (const auto& [name, content] : members) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name + " to " + file.string());
    }
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 1767225600, 0);  // 2026-01-01, for equal builds
  }
  if (zip_close(archive) != 0) {
    const std::string why = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot write " + file.string() + ": " + why);
  }
  fs::rename(partial, file);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out, hex;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--out") {
      out = argv[i + 1];
    } else if (option == "--hex") {
      hex = argv[i + 1];
    } else {
      std::cerr << "make-samples: unknown option " << option << "\n";
      return 2;
    }
  }
  if (out.empty()) {
    std::cerr << "usage: make-samples --out DIR [--hex FILE]\n";
    return 2;
  }
  try {
    fs::create_directories(out);
    write_zip(out / "Model_M_V2.1.zip",
              {{"readme.txt",
                "Model_M_V2.1: a mainboard binary.\n"
                "Upgrade from remote flashes Model_M_V2.1.bin (type letter M) over YModem after the boot keys.\n"
                "This readme has no type letter and is only unpacked.\n"},
               {"Model_M_V2.1.bin", generated_image(24 * 1024, 0x2u)}});
    write_zip(out / "Model_Screen_V2.2.zip",
              {{"readme.txt",
                "Model_Screen_V2.2: a screen image.\n"
                "Upgrade from remote unpacks it and flashes nothing: its name has no mark of a target (G, M, _S_, hex, HEX).\n"
                "Flash Firmware/extract/Model_Screen_V2.2.bin with Select and Upgrade from local.\n"},
               {"Model_Screen_V2.2.bin", generated_image(12 * 1024, 0x5u)}});
    if (!hex.empty())
      write_zip(out / "Model_G_V2.3.zip",
                {{"readme.txt",
                  "Model_G_V2.3: an Intel HEX program for the ATmega2560 that blinks pin PB7.\n"
                  "Upgrade from remote runs avrdude with Model_G_V2.3.hex (type letter G) on the chosen port.\n"},
                 {"Model_G_V2.3.hex", read_file(hex)}});
  } catch (const std::exception& e) {
    std::cerr << "make-samples: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
