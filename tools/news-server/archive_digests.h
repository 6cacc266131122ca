#pragma once
// The "size" and "sha256" of the archives that a catalogue offers from the server's own folder,
// so that a client can check the file it downloaded.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace qfu {

using Json = nlohmann::json;

// Digests already computed, by file; a file whose size or time of change differs is read again.
class ArchiveDigests {
 public:
  // Gives every firmware entry whose "url" is "{base}/" followed by the name of a file in
  // `archives` the members "size" (bytes) and "sha256" (64 lower-case hex digits) of that file,
  // each one only where the entry does not have it yet. Entries of other hosts, and entries whose
  // file is missing or unreadable, are left as they are. Keeps only the files of this catalogue.
  void fill_in(Json& catalogue, const std::filesystem::path& archives);

 private:
  struct Known {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed;
    std::string sha256;
  };
  std::map<std::filesystem::path, Known> known_;
};

}  // namespace qfu
