#pragma once
// The remote upgrade of one version of the catalogue, the same for the window and the command
// line: the version's archive is downloaded to <firmware folder>/origin/firmware.zip, every
// member is unpacked below <firmware folder>/extract (never outside it), and the first member
// that may be flashed goes to a new updator. Every stage is reported to the job's observer
// (engine/run_event.h): the folder wait, the download, the signature check, the unpacking, and nothing to
// flash; a failure ends the run with its verdict there and never reaches the caller. A run that
// flashes ends with its updator's verdict, on the updator's observer.
//
// With trusted keys, the archive must carry the maker's minisign signature (services/
// archive_signature.h) by one of them, whose trusted comment names the entry's version
// ("name:<the entry's name>"): the signature is checked while the archive arrives, and an archive
// that fails is refused before it replaces the earlier firmware.zip; nothing is unpacked then. A
// refusal that the signature alone decides (none, not minisign text, not by a trusted key) comes
// before the archive is fetched at all.
//
// The download and extraction events name the folders as "Firmware/origin/" and "Firmware/extract"
// when the firmware folder is the program folder's own Firmware, else by their full paths (an
// installed program's Firmware folder lies in the user's data folder). A run whose archive holds
// nothing to flash reports NothingToFlash with the extraction folder, and a screen image in it,
// which a remote run never flashes unless its name marks a target, and fails (unpack).
//
// An entry with "sha256" whose archive the cache below the firmware folder holds (archive_cache.h)
// is taken from there, its size and digest checked again and, with trusted keys, its signature as
// a download's; the run then says ArchiveFromCache where a download says ArchiveDownloaded. A
// cached file that is no longer that archive is removed and the archive downloaded. A download
// that passed its checks is kept there.
//
// The run holds the firmware folder's lock (firmware_folder_lock.h) from before the download
// until the updator has read the image, for a HEX image until avrdude has ended; a run that waits
// for it longer than the bound ends in the download stage.
//
// The front end learns what the run does through the hooks, each called on the run's thread at
// the moment the run gets there; a hook left empty is not called, and a failure of a hook passes
// on to the caller.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/firmware_folder_lock.h"
#include "engine/firmware_updator.h"
#include "engine/run_event.h"
#include "platform/minisign.h"
#include "services/firmware_list.h"

namespace qfu {

struct RemoteUpgradeJob {
  std::filesystem::path firmware_folder;  // holds origin/ (which must exist) and extract/
  // The program folder, only for how the lines name the firmware folder; empty: by its full path.
  std::filesystem::path program_folder;
  std::filesystem::path profile;          // the serial settings file
  // How a run with nothing to flash names the way to flash an unpacked screen image.
  std::string local_flash = "\"Upgrade from local\"";
  UpdatorOptions updator;                 // for the run's updator
  RunObserver* updator_output = nullptr;  // what the run's updator reports to; nullptr: the job's observer
  // A seam for tests: how long the run waits for another that holds the firmware folder.
  std::chrono::milliseconds folder_wait = firmware_folder_wait;
  // The keys whose signatures are trusted; none: archives are not checked for a signature.
  TrustedKeys trusted_keys;
  // Whether the archive cache (archive_cache.h) below the firmware folder is read and written.
  bool use_cache = true;

  // The firmware list as it stands when the download begins (once the folder's lock is held); read
  // once.
  std::function<std::shared_ptr<const FirmwareList>()> firmware_list;
  // The port, read once, just before the flash.
  std::function<std::string()> port;
  // The target members of the archive: cleared when the extraction begins, then each one in
  // archive order.
  std::function<void()> targets_cleared;
  std::function<void(const std::string& member_name)> target_found;
  // The run's new updator, made once the archive is unpacked, also when nothing is flashed.
  std::function<void(std::shared_ptr<FirmwareUpdator>)> updator_made;
  // The unpacked file that is about to be flashed (an absolute path).
  std::function<void(const std::string& firmware_file)> flashing;
};

// How far a run came.
enum class RemoteUpgradeEnd {
  not_downloaded,  // the folder's lock, the entry, the request, its status, the signature or the writing of the archive failed
  not_extracted,   // the archive could not be read or a member not written
  no_target,       // unpacked, but no member may be flashed: NothingToFlash ends the run
  flashed,         // the update engine ran (and reported its own outcome); a HEX run has ended
};

// Runs entry `firmware_index` of the job's firmware list, reporting to `observer`.
RemoteUpgradeEnd run_remote_upgrade(RunObserver& observer, const RemoteUpgradeJob& job, std::size_t firmware_index);

}  // namespace qfu
