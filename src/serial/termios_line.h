#pragma once
// How the line settings become a terminal's attributes: raw bytes both ways, the receiver on,
// modem-status lines ignored (CLOCAL), and no flow control of any kind.

#include <termios.h>

#include "serial/serial_settings.h"

namespace qfu {

// The control flags that carry the character format; a device must keep all of them as set.
inline constexpr tcflag_t line_flag_mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

void make_raw_line(termios& tio, const SerialSettings& settings, speed_t speed);

}  // namespace qfu
