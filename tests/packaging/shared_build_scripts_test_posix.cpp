// scripts/run and scripts/test configure build/dev alike, so that the second of them finds the
// first one's build done: both pass the same QFU_WARNINGS_AS_ERRORS (ON unless the caller says
// otherwise), never leaving it to what the build folder was configured with before. The scripts
// run in a copy of scripts/ with cmake, ctest and dpkg-query stood in for by recorders.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SharedBuildScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_folder("qfu-build-scripts-");
    fs::copy(fs::path(QFU_SOURCE_DIR) / "scripts", root / "scripts", fs::copy_options::recursive);
    fs::create_directories(root / "bin");
    // cmake records its arguments, one call a line; QFU_FAIL_BUILD makes a build fail.
    stand_in("cmake", "echo \"$*\" >>\"$QFU_CALLS\"\n"
                      "[ \"$1\" != --build ] || [ -z \"${QFU_FAIL_BUILD:-}\" ] || exit 1\n");
    stand_in("ctest", "exit 0\n");
    stand_in("dpkg-query", "printf 'install ok installed'\n");
  }
  void TearDown() override { fs::remove_all(root); }

  void stand_in(const std::string& name, const std::string& body) {
    const fs::path file = root / "bin" / name;
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
  }

  struct Run {
    std::string configure;  // the first cmake call: the configure step
    std::string output;     // standard output and error
  };
  // Runs scripts/<script> with `env` (words such as VAR=value) and returns its first cmake call.
  Run run(const std::string& script, const std::string& env = "") {
    const fs::path calls = root / (script + ".calls");
    fs::remove(calls);
    const std::string command = "cd '" + root.string() + "' && env -u QFU_WARNINGS_AS_ERRORS PATH='" +
                                (root / "bin").string() + ":" + std::getenv("PATH") + "' QFU_CALLS='" +
                                calls.string() + "' QFU_SIM=0 QFU_SKIP_WINDOWS=1 DISPLAY=:99 " + env +
                                " scripts/" + script + " 2>&1 </dev/null";
    Run result;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.output.append(chunk, n);
      ::pclose(pipe);
    }
    std::istringstream lines(read_text(calls));
    std::getline(lines, result.configure);
    return result;
  }

  fs::path root;
};

TEST_F(SharedBuildScripts, RunAndTestConfigureTheBuildAlike) {
  for (const std::string env : {"", "QFU_WARNINGS_AS_ERRORS=OFF"}) {
    SCOPED_TRACE(env.empty() ? "by default" : env);
    const Run by_run = run("run", env);
    const Run by_test = run("test", env);
    EXPECT_EQ(by_run.configure, std::string("--preset dev -DQFU_WARNINGS_AS_ERRORS=") + (env.empty() ? "ON" : "OFF"))
        << by_run.output;
    EXPECT_EQ(by_test.configure, by_run.configure) << by_test.output;
  }
}

TEST_F(SharedBuildScripts, AFailedBuildWithWarningsAsErrorsSaysHowToAllowThem) {
  const std::string hint =
      "The build failed. Compiler warnings are errors here (an error marked [-Werror=...]); with a newer compiler "
      "than the project's, QFU_WARNINGS_AS_ERRORS=OFF allows them.";
  const Run failed = run("run", "QFU_FAIL_BUILD=1");
  EXPECT_NE(failed.output.find(hint), std::string::npos) << failed.output;
  const Run allowed = run("run", "QFU_FAIL_BUILD=1 QFU_WARNINGS_AS_ERRORS=OFF");
  EXPECT_EQ(allowed.output.find("The build failed."), std::string::npos) << allowed.output;
}

}  // namespace
}  // namespace qfu::test
