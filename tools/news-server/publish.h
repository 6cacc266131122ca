#pragma once
// Publishing a firmware archive: the archive is copied into the archives folder and an entry for
// it, with its "size" and "sha256", is put at the head of the catalogue's firmware list. A server
// serving that catalogue file notices the new file and pushes it to its clients.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qfu {

using Json = nlohmann::json;

struct PublishRequest {
  std::filesystem::path catalogue;
  std::filesystem::path archives;
  std::filesystem::path archive;
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::string> features;
  std::vector<std::string> bugs;
};

// Returns the entry added. Throws std::runtime_error, with the catalogue and the folder as they
// were, when the catalogue cannot be read or written, the archive's file name cannot be served,
// the name is in the catalogue already, or the folder holds another file of the archive's name.
Json publish_archive(const PublishRequest& request);

}  // namespace qfu
