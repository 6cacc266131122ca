#pragma once
// The real minisign, for tests that sign at run time: the key pairs are those that the build made
// for the signature tests (tests/platform/make_signatures.sh: maker, second and stranger, their
// secret keys without a password). POSIX only.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace qfu::test {

inline const std::filesystem::path kSignatureMaterial = QFU_TEST_SIGNATURES;

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The id of a key as minisign prints it in the comment of its .pub file.
inline std::string minisign_key_id(const std::string& key) {
  const std::string text = file_text(kSignatureMaterial / (key + ".pub"));
  const std::string first = text.substr(0, text.find('\n'));
  return first.substr(first.rfind(' ') + 1);
}

// Signs `file` with the key `key` and the trusted comment `comment` (the legacy algorithm when
// `legacy`), into `signature` (FILE.minisig when empty); returns the signature's text.
inline std::string minisign_sign(const std::filesystem::path& file, const std::string& key, const std::string& comment,
                                 bool legacy = false, std::filesystem::path signature = {}) {
  if (signature.empty()) signature = file.string() + ".minisig";
  std::vector<std::string> args{QFU_MINISIGN, "-S", "-s", (kSignatureMaterial / (key + ".key")).string(),
                                "-m", file.string(), "-x", signature.string(), "-t", comment};
  if (legacy) args.push_back("-l");
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("minisign could not sign " + file.string());
  return file_text(signature);
}

}  // namespace qfu::test
