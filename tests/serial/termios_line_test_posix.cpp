// The character format and raw mode written into terminal attributes, for every setting a port takes.

#include <gtest/gtest.h>

#include "serial/termios_line.h"

namespace qfu {
namespace {

TEST(TermiosLine, WritesTheCharacterFormatAndClearsEveryFlowControlAndLineEditing) {
  struct Case {
    Parity parity;
    int bytesize;
    int stopbits;
    tcflag_t flags;
  };
  const Case cases[] = {
      {Parity::none, 8, 1, CS8},
      {Parity::even, 7, 1, CS7 | PARENB},
      {Parity::odd, 8, 2, CS8 | PARENB | PARODD | CSTOPB},
      {Parity::mark, 7, 2, CS7 | PARENB | PARODD | CMSPAR | CSTOPB},
      {Parity::space, 5, 1, CS5 | PARENB | CMSPAR},
      {Parity::none, 6, 2, CS6 | CSTOPB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.parity) << c.bytesize << c.stopbits);
    termios tio{};
    // Start from a cooked terminal with every flag that must go set.
    tio.c_iflag = IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    tio.c_cflag = CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    SerialSettings settings;
    settings.parity = c.parity;
    settings.bytesize = c.bytesize;
    settings.stopbits = c.stopbits;
    make_raw_line(tio, settings, B57600);
    EXPECT_EQ(tio.c_cflag & line_flag_mask, c.flags);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(tio.c_cflag & HUPCL, HUPCL) << "the modem-control lines are left as the device has them";
    EXPECT_EQ(tio.c_iflag, 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&tio), B57600);
    EXPECT_EQ(cfgetispeed(&tio), B57600);
  }
}

}  // namespace
}  // namespace qfu
