// qfu_bench_verify KEYS SIGNATURE FILE: the program's own check of a file's minisign signature, as
// a whole process, to be timed against `minisign -V` on the same file (bench/signature/run.sh).
// KEYS is a folder of trusted public keys (*.pub), SIGNATURE the .minisig file. Prints the trusted
// comment and exits 0 when the signature holds; prints the refusal and exits 1 otherwise.

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/minisign.h"
#include "platform/trusted_keys.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qfu_bench_verify KEYS SIGNATURE FILE\n");
    return 2;
  }
  try {
    const qfu::TrustedKeys keys = qfu::load_trusted_keys(argv[1]);
    std::ifstream in(argv[2], std::ios::binary);
    const std::string signature(std::istreambuf_iterator<char>(in), {});
    const qfu::SignatureCheck check = qfu::verify_minisign_file(signature, keys, argv[3]);
    if (!check.verified()) {
      std::fprintf(stderr, "%s\n", check.refusal.c_str());
      return 1;
    }
    std::printf("Signed by %s\nTrusted comment: %s\n", check.key_id.c_str(), check.trusted_comment.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
