#include "services/firmware_download.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "platform/file_writer.h"
#include "platform/path_text.h"
#include "platform/sha256.h"
#include "services/download_resume.h"

namespace qfu {

namespace fs = std::filesystem;

namespace {

// Pieces are gathered into large writes.
constexpr std::size_t kWriteBuffer = 1024 * 1024;

// A failure to write the archive names the file, so that the user sees which folder to mend.
[[noreturn]] void raise_errno(const fs::path& file, int code) {
  throw Failure(path_text(file) + ": " + std::error_code(code, std::generic_category()).message());
}

std::string size_text(std::uint64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The temporary file beside the archive: written, then renamed over it or removed.
class PartFile {
 public:
  explicit PartFile(const fs::path& archive) : archive_(archive) {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 16 && !out_.is_open(); ++attempt) {
      path_ = archive;
      path_ += ".part-" + std::to_string(pick() % 1000000000);
      // A new file that did not exist before (never a link someone left there).
      const std::error_code failed = out_.open(path_, FileWriter::Mode::create_new, kWriteBuffer);
      if (failed && failed != std::errc::file_exists) raise_errno(archive_, failed.value());
    }
    if (!out_.is_open()) raise_errno(archive_, EEXIST);
  }
  ~PartFile() {
    if (out_.is_open()) out_.close();
    if (!kept_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void write(std::string_view piece) {
    if (auto failed = out_.write(piece)) raise_errno(archive_, failed.value());
  }
  void close() {
    if (auto failed = out_.close()) raise_errno(archive_, failed.value());
  }
  // The digest of what was written; the file is closed for it.
  std::string digest() {
    close();
    return sha256_of_file(path_);
  }
  // Replaces `archive` (a link there included) with the written file.
  void rename_over(const fs::path& archive) {
    std::error_code ec;
    fs::rename(path_, archive, ec);
    if (ec) throw Failure(path_text(archive) + ": " + ec.message());
    kept_ = true;
  }

 private:
  fs::path archive_, path_;
  FileWriter out_;
  bool kept_ = false;
};

// Temporary files of downloads that were cut short by a crash or a kill stay behind; each can
// be as large as an archive. One whose last write is older than the whole-transfer limit belongs
// to no download still running (every download ends within that limit), so it is removed before
// a new one starts. Others are left alone: another copy of the program may be writing them.
void remove_stale_parts(const fs::path& archive, std::chrono::milliseconds whole_transfer) {
  const std::string prefix = archive.filename().string() + ".part-";
  std::error_code failed;
  const auto oldest = fs::file_time_type::clock::now() - whole_transfer - std::chrono::minutes(1);
  for (fs::directory_iterator it(archive.parent_path(), failed), end; !failed && it != end; it.increment(failed)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + prefix.size(), name.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() != fs::file_type::regular) continue;  // a link or a folder is not ours
    const auto written = it->last_write_time(ignored);
    if (!ignored && written < oldest) fs::remove(it->path(), ignored);
  }
}

const char* const kSizeMismatch = "the archive's size does not match the catalogue";

// The digest of the body, made on a thread of its own while the body is still arriving, so that
// hashing does not hold up the transfer. Pieces are gathered into blocks; a few blocks at most
// wait to be hashed, which bounds the memory it takes.
class StreamingDigest {
 public:
  static constexpr std::size_t kBlock = 1024 * 1024;
  static constexpr std::size_t kWaitingBlocks = 4;
  // How often a wait looks again by itself, told or not (hash_blocks says why).
  static constexpr std::chrono::milliseconds kRecheck{100};

  StreamingDigest() : worker_([this](std::stop_token token) { hash_blocks(std::move(token)); }) {
    block_.reserve(kBlock);
  }
  // A digest that nobody reads any more (the body is discarded): the worker ends after the block
  // in hand, and is waited for.
  ~StreamingDigest() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
  }
  StreamingDigest(const StreamingDigest&) = delete;
  StreamingDigest& operator=(const StreamingDigest&) = delete;

  void update(std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), kBlock - block_.size());
      block_.append(piece.data(), take);
      piece.remove_prefix(take);
      if (block_.size() == kBlock) hand_over(false);
    }
  }
  std::string hex_digest() {
    hand_over(true);
    worker_.join();
    return sum_.hex_digest();
  }
  // The digest of the bytes so far; the stream goes on.
  std::string digest_so_far() {
    hand_over(false);
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, kRecheck, [this] { return waiting_.empty() && !hashing_; })) {
    }
    Sha256 sum = sum_;
    return sum.hex_digest();
  }

 private:
  void hand_over(bool last) {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, kRecheck, [this] { return waiting_.size() < kWaitingBlocks; })) {
    }
    if (!block_.empty()) waiting_.push_back(std::move(block_));
    block_ = std::string();
    if (last) {
      ended_ = true;
    } else {
      block_.reserve(kBlock);
    }
    changed_.notify_all();
  }
  void hash_blocks(std::stop_token token) {
    for (;;) {
      std::string block;
      {
        std::unique_lock lock(mutex_);
        // Looked at again now and then, not only when told: a wake-up that goes missing (seen
        // under Wine, the owner waiting for this thread at the end of a download for ever) then
        // costs a moment, not the download.
        const auto ready = [&] { return !waiting_.empty() || ended_ || abandoned_ || token.stop_requested(); };
        while (!changed_.wait_for(lock, kRecheck, ready)) {
        }
        if (abandoned_ || token.stop_requested() || waiting_.empty()) return;
        block = std::move(waiting_.front());
        waiting_.pop_front();
        hashing_ = true;
        changed_.notify_all();
      }
      sum_.update(block);
      std::lock_guard lock(mutex_);
      hashing_ = false;
      changed_.notify_all();
    }
  }

  Sha256 sum_;  // the worker's alone while it hashes, and until it has ended
  std::string block_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::string> waiting_;
  bool ended_ = false;
  bool abandoned_ = false;  // the owner is going: the worker ends
  bool hashing_ = false;
  std::jthread worker_;
};

// The answer to a range request is not the rest of the body: the next request asks for all of it.
struct RangeRefused {};
// A body that started over does not begin with the bytes that the caller's check has seen.
struct BodyChanged {};

// The body as the answers bring it: written to the temporary file and fed to the checks, at
// `have()` bytes so far. Starting over discards what was written and begins the digest again; the
// caller's check, which cannot begin again, is fed only bytes past those it has seen, once the new
// body's first bytes have proved to be those (the digest of the discarded file, taken before it
// goes, is compared with the new body's where they end).
class ArrivingBody {
 public:
  ArrivingBody(const ArchiveSource& source, const fs::path& archive, const DownloadLimits& limits,
               const BodyCheck& check)
      : source_(source), archive_(archive), limits_(limits), check_(check) {
    start_over();
  }

  std::uint64_t have() const { return have_; }

  void start_over() {
    if (check_.piece && have_ > 0 && have_ == checked_) checked_digest_ = part_->digest();
    part_.reset();
    have_ = 0;
    digest_.reset();
    if (source_.sha256 || checked_ > 0) digest_ = std::make_unique<StreamingDigest>();
  }

  void take(std::string_view piece) {
    const std::uint64_t end = have_ + piece.size();
    if (end > limits_.max_bytes) throw Failure("the archive is larger than " + size_text(limits_.max_bytes));
    if (source_.size && end > *source_.size) throw Failure(kSizeMismatch);
    if (have_ < checked_) {
      const auto seen = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), checked_ - have_));
      store(piece.substr(0, seen));
      piece.remove_prefix(seen);
      if (have_ == checked_ && digest_->digest_so_far() != checked_digest_) throw BodyChanged();
    }
    store(piece);
    if (check_.piece && have_ > checked_) {
      check_.piece(piece.substr(piece.size() - static_cast<std::size_t>(have_ - checked_)));
      checked_ = have_;
    }
  }

  // Once the last piece is in: the whole body's checks, then it replaces the archive.
  void finish() {
    if (have_ < checked_) throw BodyChanged();
    if (source_.size && have_ != *source_.size) throw Failure(kSizeMismatch);
    if (source_.sha256 && digest_->hex_digest() != *source_.sha256)
      throw Failure("the archive's sha256 does not match the catalogue");
    if (check_.whole) check_.whole();
    if (!part_) part_ = std::make_unique<PartFile>(archive_);  // an empty body is an empty archive
    part_->close();
    part_->rename_over(archive_);
  }

 private:
  void store(std::string_view piece) {
    if (piece.empty()) return;
    if (!part_) part_ = std::make_unique<PartFile>(archive_);
    part_->write(piece);
    if (digest_) digest_->update(piece);
    have_ += piece.size();
  }

  const ArchiveSource& source_;
  const fs::path& archive_;
  const DownloadLimits& limits_;
  const BodyCheck& check_;
  std::unique_ptr<PartFile> part_;
  std::unique_ptr<StreamingDigest> digest_;
  std::uint64_t have_ = 0;
  std::uint64_t checked_ = 0;   // the bytes that check_.piece has seen
  std::string checked_digest_;  // their digest, while the body that started over is short of them
};

}  // namespace

ArchiveSource archive_source(const Json& entry) {
  if (!entry.is_object() || !entry.contains("url")) throw Failure("the firmware entry has no url");
  ArchiveSource source;
  const Json& url = entry.at("url");
  if (!url.is_string()) throw Failure("the firmware entry's url is not text");
  source.url = url.get<std::string>();
  if (auto size = entry.find("size"); size != entry.end()) {
    const bool whole = size->is_number_unsigned() || (size->is_number_integer() && size->get<std::int64_t>() >= 0);
    if (!whole) throw Failure("the firmware entry's size is not a whole number");
    source.size = size->get<std::uint64_t>();
  }
  if (auto sha = entry.find("sha256"); sha != entry.end()) {
    std::string hex = sha->is_string() ? sha->get<std::string>() : std::string();
    if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
      throw Failure("the firmware entry's sha256 is not 64 hex digits");
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    source.sha256 = hex;
  }
  if (auto signature = entry.find("signature"); signature != entry.end())
    source.signature = signature->is_string() ? signature->get<std::string>() : std::string();
  return source;
}

long download_archive(const ArchiveSource& source, const fs::path& archive, const DownloadLimits& limits,
                      const BodyCheck& check) {
  remove_stale_parts(archive, limits.http.whole_transfer);
  const auto deadline = std::chrono::steady_clock::now() + limits.http.whole_transfer;
  ArrivingBody body(source, archive, limits, check);
  ResumeBase base;  // of the last whole answer
  std::string last_cut;
  std::chrono::milliseconds wait = kFirstRetryWait;
  for (int attempt = 1;;) {
    HttpGetRequest request{source.url, std::nullopt, {}, deadline};
    if (body.have() > 0 && base.resumable()) request.range = HttpRange{body.have(), base.validator()};
    request.head = [&](const HttpAnswerHead& head) {
      if (head.status == 200) {
        body.start_over();
        base = resume_base(head);
      } else if (!is_rest_of_body(head, body.have(), base)) {
        throw RangeRefused();
      }
    };
    try {
      const long status = http_get(request, [&](std::string_view piece) { body.take(piece); }, limits.http);
      if (status == 416 && request.range) {
        spdlog::debug("the server cannot send the rest of the firmware archive: asking for all of it");
        base = ResumeBase();
        continue;
      }
      if (status != 200 && !(status == 206 && request.range)) return status;
      body.finish();
      return 200;
    } catch (const RangeRefused&) {
      spdlog::debug("the server's answer is not the rest of the firmware archive: asking for all of it");
      base = ResumeBase();
    } catch (const BodyChanged&) {
      spdlog::info("the firmware archive that the download started over with is not the one it began with");
      throw Failure(last_cut);
    } catch (const HttpCut& cut) {
      last_cut = cut.what();
      if (attempt == kDownloadAttempts || std::chrono::steady_clock::now() + wait >= deadline) throw;
      ++attempt;
      spdlog::info("the firmware download was cut ({}) with {} bytes in: attempt {} of {} in {}, {}", last_cut,
                   body.have(), attempt, kDownloadAttempts, limit_text(wait),
                   body.have() > 0 && base.resumable() ? "for the rest" : "from the first byte");
      if (limits.wait_before_retry) {
        limits.wait_before_retry(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
      wait = std::min(wait * kRetryWaitGrowth, kLongestRetryWait);
    }
  }
}

}  // namespace qfu
