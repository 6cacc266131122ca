#pragma once
// Publishing a firmware archive: the archive is copied into the archives folder and an entry for
// it, with its "size" and "sha256", is put at the head of the catalogue's firmware list. A server
// serving that catalogue file notices the new file and pushes it to its clients.
//
// The maker's minisign signature of the archive, made on the maker's own machine (`minisign -S -t
// "name:NAME"`), goes into the entry as its "signature", the whole .minisig text: only after it
// has been checked against the maker's public keys over the archive, and found to name this
// version, so that no entry carries a signature that every tool would refuse. The server never
// sees a secret key.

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
  std::filesystem::path signature;                 // empty: the entry has no "signature"
  std::vector<std::filesystem::path> public_keys;  // the keys that the signature is checked with
};

// Returns the entry added. Throws std::runtime_error, with the catalogue and the folder as they
// were, when the catalogue cannot be read or written, the archive's file name cannot be served,
// the name is in the catalogue already, the folder holds another file of the archive's name, or
// the signature cannot be read, does not verify with one of the public keys or names another
// version.
Json publish_archive(const PublishRequest& request);

}  // namespace qfu
