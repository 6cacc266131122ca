// qfu_bench_download URL ARCHIVE SIZE SHA256: the program's own download of one archive, as a
// whole process, with the archive size limit raised past SIZE, so that archives larger than the
// program accepts can be timed against curl as well. The entry names the size and the digest, so
// both are checked as in a remote upgrade. Exits 0 when the archive was replaced.

#include <cstdio>
#include <exception>
#include <string>

#include "services/firmware_download.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qfu_bench_download URL ARCHIVE SIZE SHA256\n");
    return 2;
  }
  try {
    qfu::ArchiveSource source{argv[1], std::stoull(argv[3]), std::string(argv[4]), std::nullopt};
    qfu::DownloadLimits limits;
    limits.max_bytes = *source.size;
    const long status = qfu::download_archive(source, argv[2], limits);
    if (status != 200) {
      std::fprintf(stderr, "status %ld\n", status);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
