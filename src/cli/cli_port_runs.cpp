#include "cli/cli_port_runs.h"

#include "cli/cli_exit_status.h"
#include "cli/line_prefix_stream.h"
#include "engine/run_texts.h"

namespace qfu {

std::string port_outcome_line(const std::string& port, const UpgradeOutcome& outcome) {
  if (outcome.status == exit_success) return port + " upgraded\n";
  std::string line = port + " failed (exit status " + std::to_string(outcome.status);
  if (!outcome.verdict || !outcome.verdict->failure) return line + ", no verdict)\n";
  line += std::string(", ") + failure_cause_name(outcome.verdict->failure->cause) + ")";
  const auto lines = run_lines(*outcome.verdict);
  if (!lines.empty()) {
    std::string text = lines.front().text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    line += ": " + text;
  }
  return line + "\n";
}

int run_on_ports(const std::vector<std::string>& ports, const PortBodyMaker& make_body, const PortOutputs& outputs,
                 TerminalOutput& summary) {
  std::vector<PortUpgrade> upgrades;
  for (const auto& port : ports) {
    // An engine's relay may write to them after its run has returned: they live to the end.
    auto* stream = new LinePrefixStream(*outputs.out, "[" + port + "] ");
    auto* output = new TerminalOutput(*stream, {});
    if (outputs.prepare) outputs.prepare(port, *output);
    upgrades.push_back({make_body(port, *output), output, false});
  }
  const auto outcomes = run_upgrades(upgrades);
  int status = exit_success;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const bool ok = outcomes[i].status == exit_success;
    summary.output_to_panel(ok ? "success" : "error", port_outcome_line(ports[i], outcomes[i]));
    if (!ok && status == exit_success) status = outcomes[i].status;
  }
  return status;
}

}  // namespace qfu
