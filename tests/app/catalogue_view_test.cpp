// The window's side of the catalogue and the news connection: the details of a selected
// firmware and "Reconnect to remote".
#include "app/app_test_fixture.h"
#include "services/catalogue_text.h"

namespace qfu::test {
namespace {

const Json kFirmwares = Json::parse(R"([
  {"name": "Model_M_V1.bin", "tag": ["old"], "details": [{"type": "feature", "description": ["first"]}]},
  {"name": "Model_M_V2.bin", "tag": ["stable", "new"],
   "details": [{"type": "feature", "description": ["faster", "quieter"]},
               {"type": "note", "description": ["not shown"]},
               {"type": "bug", "description": ["fixed hang"]}]},
  {"name": "Broken.bin", "tag": []}
])");

using CatalogueView = AppTest;

TEST_F(CatalogueView, SelectingAFirmwareShowsItsDetails) {
  make_app();
  app->set_firmware_list(kFirmwares);
  for (const auto& entry : kFirmwares) app->append_firmware_item(firmware_item_text(entry));
  auto select = [&](int row) {
    eval({app->lbx_firmware, "selection", "clear", "0", "end"});
    eval({app->lbx_firmware, "selection", "set", std::to_string(row)});
    eval({"event", "generate", app->lbx_firmware, "<<ListboxSelect>>"});
    drain();
    return eval({app->firmware_text, "get", "1.0", "end-1c"});
  };
  EXPECT_EQ(select(1),
            "Firmware:\nModel_M_V2.bin\n\n"
            "Features:\nfaster\n\nquieter\n\n"
            "Bugs:\nfixed hang\n\n");
  EXPECT_EQ(select(0), "Firmware:\nModel_M_V1.bin\n\nFeatures:\nfirst\n\n");
  // An entry without details ends the handler quietly: the box keeps what was written before the
  // missing member, the panels say nothing.
  std::string panel = info_text();
  EXPECT_EQ(select(2), "Firmware:\nBroken.bin\n\n");
  EXPECT_EQ(info_text(), panel);
}

TEST_F(CatalogueView, ReconnectStartsANewNewsThreadAndSaysSo) {
  make_app();
  eval({app->btn_connect_to_remote, "invoke"});
  EXPECT_TRUE(pump_until([&] { return info_text().find("\u2714 Reconnecting remote end successfully!\n") != std::string::npos; }))
      << info_text();
  // Without net.conf the new news thread fails, and says so through the failure queue.
  ASSERT_TRUE(pump_until([&] { return info_text().find("Subthread error! Details: ") != std::string::npos; }))
      << info_text();
}

}  // namespace
}  // namespace qfu::test
