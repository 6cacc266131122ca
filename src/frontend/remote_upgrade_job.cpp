#include "frontend/remote_upgrade_job.h"

#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/firmware_archive.h"
#include "engine/firmware_classifier.h"
#include "engine/firmware_content_check.h"
#include "frontend/archive_cache.h"
#include "platform/failure.h"
#include "platform/path_text.h"
#include "platform/whole_file.h"
#include "services/archive_signature.h"
#include "services/firmware_download.h"

namespace qfu {

namespace {

struct ChosenFirmware {
  ArchiveSource source;
  std::string version;  // the entry's "name", when it is text
};

// What entry `index` of the list, as it stands now, names for download.
ChosenFirmware chosen_firmware(const std::shared_ptr<const FirmwareList>& firmwares, std::size_t index) {
  if (!firmwares || !firmwares->is_array() || index >= firmwares->size())
    throw Failure("the selected firmware is no longer in the list");
  const Json entry = (*firmwares)[index];
  ChosenFirmware chosen{archive_source(entry), {}};
  if (auto name = entry.find("name"); name != entry.end() && name->is_string()) chosen.version = name->get<std::string>();
  return chosen;
}

// What the signature check refuses an archive with: the verifier's text.
class SignatureRefusal : public Failure {
 public:
  using Failure::Failure;
};

// The check of the archive's signature while it arrives, which refuses it (SignatureRefusal) unless a trusted key signed it for `version`. Made before the download, so that
// what the signature alone decides refuses it before a byte is fetched.
class SignedArchive {
 public:
  SignedArchive(const ArchiveSource& source, const std::optional<std::string>& signature, const std::string& version,
                const TrustedKeys& keys)
      : verifier_(signature, keys), version_(version) {
    if (verifier_.refused()) refuse(verifier_.finish().refusal);
    if (source.size) verifier_.expect(*source.size);
  }

  BodyCheck body_check() {
    return {[this](std::string_view piece) {
              verifier_.update(piece.data(), piece.size());
              if (verifier_.refused()) refuse(verifier_.finish().refusal);
            },
            [this] {
              const SignatureCheck check = verifier_.finish();
              if (!check.verified()) refuse(check.refusal);
              if (!names_version(check.trusted_comment, version_)) refuse(std::string(kSignedForAnotherVersion));
              signer_ = check.key_id;
            }};
  }
  // The id of the key that signed it, once the whole archive has passed.
  const std::string& signer() const { return signer_; }

 private:
  [[noreturn]] static void refuse(const std::string& refusal) { throw SignatureRefusal(refusal); }

  MinisignVerifier verifier_;
  std::string version_;
  std::string signer_;
};

namespace fs = std::filesystem;

// Whether two paths name one folder on disk (through links too).
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Whether an unpacked member is a screen image that "Upgrade from local" would flash: named as
// one by the local rule (firmware_classifier.h), a ".bin" file, never a Mac's metadata, and what
// it holds can be a screen image (firmware_content_check.h).
bool is_screen_image(const std::string& member_name, const fs::path& written) {
  if (is_mac_metadata_member(member_name) || !member_name.ends_with(".bin")) return false;
  if (classify_firmware(member_name) != FirmwareKind::screen_bin) return false;
  const WholeFile file = read_whole_file(written, firmware_file_limit);
  return file.problem == WholeFile::Problem::none && !file.bytes.empty() &&
         !firmware_content_refusal(FirmwareKind::screen_bin, file.bytes);
}

template <class Hook, class... Args>
void call(const Hook& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

}  // namespace

RemoteUpgradeEnd run_remote_upgrade(RunObserver& observer, const RemoteUpgradeJob& job, std::size_t firmware_index) {
  const auto firmware_folder = std::filesystem::absolute(job.firmware_folder);
  const auto archive_path = firmware_folder / "origin" / "firmware.zip";
  const auto extract_folder = firmware_folder / "extract";
  // The program's own Firmware folder keeps its short names in the lines.
  const bool own_folder = !job.program_folder.empty() && same_folder(firmware_folder, job.program_folder / "Firmware");
  const std::string origin_text = own_folder ? "Firmware/origin/" : path_text(firmware_folder / "origin" / "");
  const std::string extract_text = own_folder ? "Firmware/extract" : path_text(extract_folder);
  auto report = [&](const RunEvent& event) { observer.on_run_event(event); };

  // Held until the image has been read (the updator's image_read) or the run ends, whichever comes
  // first: the updator, which may outlive the run, holds it only weakly.
  auto folder_lock = std::make_shared<FolderLock>();

  // Download.
  try {
    // Without the folder there is no origin/ either: the download fails with its own text.
    std::error_code no_folder;
    if (std::filesystem::is_directory(firmware_folder, no_folder))
      *folder_lock = lock_firmware_folder(observer, firmware_folder, job.folder_wait);
    const ChosenFirmware chosen = chosen_firmware(job.firmware_list ? job.firmware_list() : nullptr, firmware_index);
    report(RunStepBegun{RunStep::download});
    const ArchiveSource& source = chosen.source;
    const bool keys = !job.trusted_keys.empty();
    std::optional<ArchiveCache> cache;
    if (job.use_cache && source.sha256) cache.emplace(firmware_folder);
    std::optional<SignedArchive> signed_archive;
    bool from_cache = false;
    if (cache && cache->holds(source)) {
      // Checked as a download is: the entry's signature, else the one kept with the archive, else
      // the server's.
      if (keys) {
        std::optional<std::string> signature = source.signature ? source.signature : cache->signature(*source.sha256);
        signed_archive.emplace(source, signature ? signature : archive_signature(source), chosen.version,
                               job.trusted_keys);
      }
      from_cache = cache->take(source, archive_path, signed_archive ? signed_archive->body_check() : BodyCheck{});
      if (!from_cache) signed_archive.reset();
    }
    if (!from_cache) {
      std::optional<std::string> signature;
      if (keys) {
        signature = archive_signature(source);
        signed_archive.emplace(source, signature, chosen.version, job.trusted_keys);
      }
      const long status =
          download_archive(source, archive_path, {}, signed_archive ? signed_archive->body_check() : BodyCheck{});
      if (status == 404) {
        report(RunVerdict::failed(FailureCause::download, "code--404", FailureLine::firmware_missing));
        return RemoteUpgradeEnd::not_downloaded;
      }
      if (status != 200) {
        report(RunVerdict::failed(FailureCause::download, "code--" + std::to_string(status), FailureLine::download_error));
        return RemoteUpgradeEnd::not_downloaded;
      }
      // Kept with the signature fetched from beside it; the entry's own comes with the entry.
      if (cache) cache->keep(archive_path, *source.sha256, source.signature ? std::nullopt : signature);
    }
    if (signed_archive) report(SignatureChecked{signed_archive->signer()});
    if (from_cache) {
      report(ArchiveFromCache{});
    } else {
      report(ArchiveDownloaded{origin_text});
    }
  } catch (const SignatureRefusal& e) {
    report(RunVerdict::failed(FailureCause::signature, e.what(), FailureLine::download_error));
    return RemoteUpgradeEnd::not_downloaded;
  } catch (const std::exception& e) {
    report(RunVerdict::failed(FailureCause::download, e.what(), FailureLine::download_error));
    return RemoteUpgradeEnd::not_downloaded;
  }

  // Extraction: every member is written, the targets are noted in archive order. A Mac's metadata
  // (AppleDouble "._" files, "__MACOSX") is unpacked as well but never a target; an archive with two
  // members for one file, or a member stored as a link, is refused before anything is written.
  std::optional<std::filesystem::path> first_target;
  std::vector<std::pair<std::string, std::filesystem::path>> untargeted;  // the other members, as written
  report(RunStepBegun{RunStep::unpack});
  call(job.targets_cleared);
  try {
    FirmwareArchive archive(archive_path);
    for (std::size_t i = 0; i < archive.member_count(); ++i) {
      std::string name = archive.member_name(i);
      const bool target = is_target_member(name);
      if (target) call(job.target_found, name);
      auto written = archive.extract(i, extract_folder);
      if (!first_target && is_flashable_member(name) && std::filesystem::is_regular_file(written))
        first_target = written;
      if (!target) untargeted.emplace_back(name, written);
    }
  } catch (const std::exception& e) {
    report(RunVerdict::failed(FailureCause::unpack, e.what(), FailureLine::extraction_error));
    return RemoteUpgradeEnd::not_extracted;
  }
  report(ArchiveUnpacked{extract_text});

  // Flash the first target member.
  UpdatorOptions options = job.updator;
  options.image_read = release_on_image_read(folder_lock);
  auto updator = std::make_shared<FirmwareUpdator>(job.updator_output ? *job.updator_output : observer, options);
  call(job.updator_made, updator);
  if (!first_target) {
    // A screen image is flashed by a remote run only when its name marks a target; one that does
    // not lies unpacked, for a local upgrade.
    NothingToFlash nothing{path_text(extract_folder), {}, job.local_flash};
    for (const auto& [name, written] : untargeted)
      if (is_screen_image(name, written)) {
        nothing.screen_image = name;
        break;
      }
    report(nothing);
    report(RunVerdict::failed(FailureCause::unpack, "the archive holds no firmware image for the mainboard",
                              FailureLine::none));
    return RemoteUpgradeEnd::no_target;
  }
  const std::string firmware_file = first_target->string();
  call(job.flashing, firmware_file);
  const std::string com = job.port ? job.port() : std::string("Empty");
  // Judged by where the member lies inside the extraction folder: the folders above it are the
  // program's, and a "_S_" or "_M_" there must not choose the board.
  const auto member_path = first_target->lexically_relative(std::filesystem::absolute(extract_folder));
  updator->update_firmware_as(classify_firmware(member_path.generic_string()), job.profile.string(), com, firmware_file);
  updator->wait_for_run_end();  // a HEX run holds the port, and the folder, until avrdude has ended
  return RemoteUpgradeEnd::flashed;
}

}  // namespace qfu
