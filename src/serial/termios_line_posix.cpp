#include "serial/termios_line.h"

namespace qfu {

namespace {

tcflag_t size_flag(int bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

tcflag_t parity_flags(Parity parity) {
  switch (parity) {
    case Parity::even: return PARENB;
    case Parity::odd: return PARENB | PARODD;
    case Parity::mark: return PARENB | CMSPAR | PARODD;
    case Parity::space: return PARENB | CMSPAR;
    case Parity::none: break;
  }
  return 0;
}

}  // namespace

void make_raw_line(termios& tio, const SerialSettings& settings, speed_t speed) {
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~line_flag_mask;
  tio.c_cflag |= CLOCAL | CREAD | size_flag(settings.bytesize) | parity_flags(settings.parity);
  if (settings.stopbits == 2) tio.c_cflag |= CSTOPB;
  // Reads never block inside the driver: the port waits in poll() against its own deadline.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
}

}  // namespace qfu
