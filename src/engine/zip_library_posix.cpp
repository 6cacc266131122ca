#include "engine/zip_library.h"

#include "platform/shared_library.h"

namespace qfu {

namespace {

ZipLibrary load() {
  // libzip.so.4 is the name Debian gives the library, libzip.so.5 its name elsewhere: the functions
  // and structures used here are the same under both.
  const SharedLibrary library({"libzip.so.4", "libzip.so.5", "libzip.so"}, "archive library");
  ZipLibrary lib{};
  library.resolve("zip_open", lib.open);
  library.resolve("zip_discard", lib.discard);
  library.resolve("zip_get_num_entries", lib.get_num_entries);
  library.resolve("zip_get_name", lib.get_name);
  library.resolve("zip_strerror", lib.strerror);
  library.resolve("zip_stat_init", lib.stat_init);
  library.resolve("zip_stat_index", lib.stat_index);
  library.resolve("zip_fopen_index", lib.fopen_index);
  library.resolve("zip_fread", lib.fread);
  library.resolve("zip_fclose", lib.fclose);
  library.resolve("zip_file_strerror", lib.file_strerror);
  library.resolve("zip_error_init_with_code", lib.error_init_with_code);
  library.resolve("zip_error_strerror", lib.error_strerror);
  library.resolve("zip_error_fini", lib.error_fini);
  library.resolve("zip_file_get_external_attributes", lib.file_get_external_attributes);
  return lib;
}

}  // namespace

const ZipLibrary& zip_library() { return load_once(load); }

}  // namespace qfu
