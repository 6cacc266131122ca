#pragma once
// The version of an open file (file_answer.h), read from its handle so that it is the version of
// the bytes that will be sent even when the name is given to another file meanwhile.

#include <optional>

#include <boost/beast/core/file.hpp>

#include "file_answer.h"

namespace qfu {

// Nothing when it cannot be read or is not a regular file.
std::optional<FileVersion> version_of(boost::beast::file& file);

}  // namespace qfu
