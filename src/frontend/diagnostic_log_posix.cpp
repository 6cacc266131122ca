#include "frontend/diagnostic_log.h"

namespace qfu {

DiagnosticLogTargets diagnostic_log_targets(ProgramRun) { return {}; }

}  // namespace qfu
