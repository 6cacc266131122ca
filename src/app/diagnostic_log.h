#pragma once
// The diagnostic log: standard error, "HH:MM:SS level message", every level from debug up.

namespace qfu {

void configure_diagnostic_log();

}  // namespace qfu
