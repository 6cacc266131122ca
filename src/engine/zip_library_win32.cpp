#include "engine/zip_library.h"

namespace qfu {

// The Windows program links the library in.
const ZipLibrary& zip_library() {
  static const ZipLibrary lib{zip_open,           zip_discard,       zip_get_num_entries, zip_get_name,
                              zip_strerror,       zip_stat_init,     zip_stat_index,      zip_fopen_index,
                              zip_fread,          zip_fclose,        zip_file_strerror,   zip_error_init_with_code,
                              zip_error_strerror, zip_error_fini,
                              zip_file_get_external_attributes};
  return lib;
}

}  // namespace qfu
