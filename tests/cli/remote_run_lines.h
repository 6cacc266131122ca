#pragma once
// The lines that `remote` writes into a pipe for an archive whose mainboard image is flashed.

#include <string>
#include <vector>

namespace qfu::test {

inline const std::vector<std::string> kDownloadAndUnpackLines{
    "\u263C Start to get firmware from remote...",
    "\u2714 Firmware downloaded to Firmware/origin/",
    "\u263C Start to extract files from zip...",
    "\u2714 Firmware extracted to Firmware/extract",
};
inline const std::vector<std::string> kMainboardLines{
    "\u2714 Detected mainboard bin file!",     "\u263C Initializing Global Configuration...",
    "\u263C Entering Boot Mode...",            "\u263C Start to Upgrade Mainboard...",
    // Off a terminal, one line per tenth: five blocks.
    "\u27A2 Upgrading... 20% ",                "\u27A2 Upgrading... 40% ",
    "\u27A2 Upgrading... 60% ",                "\u27A2 Upgrading... 80% ",
    "\u27A2 Upgrading... 100% ",               "\u263C Restart System...",
    "\u2714 Mainboard upgraded successfully!",
};

inline std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace qfu::test
