#pragma once
// The byte channel through which a sender reaches the port, and the sender callbacks.

#include <cstddef>
#include <functional>
#include <string>

#include "platform/bytes.h"

namespace qfu {

// Reads up to `size` bytes; an empty result means none arrived within the port's read time-out.
using GetC = std::function<Bytes(std::size_t size)>;
// Reads one line (up to and including '\n', or what came before the read time-out); empty when nothing came.
using GetL = std::function<Bytes()>;
// Writes all of the bytes.
using PutC = std::function<void(const Bytes& data)>;
// Drops whatever has arrived and not been read yet. A sender calls it right before each frame that
// the receiver answers, so that a stray or repeated answer still waiting cannot pass for the
// answer to that frame. Empty: the channel holds nothing stale.
using Discard = std::function<void()>;
// One short text per protocol event, such as ">>> Packet 1" or "<<< ACK".
using TraceFunc = std::function<void(const std::string& text)>;
// Called after each acknowledged block or chunk.
using ProgressFunc = std::function<void(int total_packets, int success_count)>;

}  // namespace qfu
