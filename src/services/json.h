#pragma once
// The JSON value of the catalogue, the news and the settings files.

#include <nlohmann/json.hpp>

namespace qfu {

using Json = nlohmann::json;

}  // namespace qfu
