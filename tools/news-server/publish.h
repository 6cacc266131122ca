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
//
// Runs are serialised by locks beside the catalogue ("catalogue.json.lock") and beside the archives
// folder ("archives.lock"), held for the whole run, so that parallel runs lose no entry and the
// archive of a name and its entry's "size" and "sha256" are always written together. Several
// instances with folders of their own publish in two steps: the archive into every folder first
// (PublishMode::archives_only), the catalogue entries last (PublishMode::catalogue_only), so that
// no catalogue ever lists an archive that an instance does not have.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qfu {

using Json = nlohmann::json;

enum class PublishMode {
  whole,           // the archive into the folder, then its entry into the catalogue
  archives_only,   // the archive into the folder; no catalogue is read or written
  catalogue_only,  // the entry of an archive that the folder already holds, taken from that file
};

struct PublishRequest {
  PublishMode mode = PublishMode::whole;
  std::filesystem::path catalogue;
  std::filesystem::path archives;
  std::filesystem::path archive;
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::string> features;
  std::vector<std::string> bugs;
  std::filesystem::path signature;                 // empty: the entry has no "signature"
  std::vector<std::filesystem::path> public_keys;  // the keys that the signature is checked with
  // Called with a lock file's path before waiting for another run that holds it.
  std::function<void(const std::filesystem::path&)> waiting{};
};

// Returns the entry added (archives_only: the entry that the archive would have, without
// "details" and the name's members). Throws std::runtime_error, with the catalogue and the folder
// as they were, when the catalogue cannot be read or written or would grow beyond
// kMaxCatalogueBytes, the archive's file name cannot be served, the name is in the catalogue
// already, the folder holds another file of the archive's name (catalogue_only: does not hold it),
// a name, tag, feature or bug is not UTF-8 or holds a control character, or the signature cannot
// be read, does not verify with one of the public keys or names another version.
Json publish_archive(const PublishRequest& request);

}  // namespace qfu
