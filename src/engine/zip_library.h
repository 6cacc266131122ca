#pragma once
// The functions of the archive library that the unpacking uses. Only a remote upgrade unpacks an
// archive, so the library is not loaded at start: the first archive opened loads it (on Windows it
// is linked into the program and this only hands out its functions).

#include <zip.h>

namespace qfu {

struct ZipLibrary {
  zip_t* (*open)(const char* path, int flags, int* error);
  void (*discard)(zip_t* archive);
  zip_int64_t (*get_num_entries)(zip_t* archive, zip_flags_t flags);
  const char* (*get_name)(zip_t* archive, zip_uint64_t index, zip_flags_t flags);
  const char* (*strerror)(zip_t* archive);
  void (*stat_init)(zip_stat_t* stat);
  int (*stat_index)(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat);
  zip_file_t* (*fopen_index)(zip_t* archive, zip_uint64_t index, zip_flags_t flags);
  zip_int64_t (*fread)(zip_file_t* file, void* buffer, zip_uint64_t size);
  int (*fclose)(zip_file_t* file);
  const char* (*file_strerror)(zip_file_t* file);
  void (*error_init_with_code)(zip_error_t* error, int code);
  const char* (*error_strerror)(zip_error_t* error);
  void (*error_fini)(zip_error_t* error);
  int (*file_get_external_attributes)(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* opsys,
                                      zip_uint32_t* attributes);
};

// The library, loaded once, on the first call. Throws Failure("cannot load the archive library:
// ...") when it is not there; the next call tries again.
const ZipLibrary& zip_library();

}  // namespace qfu
