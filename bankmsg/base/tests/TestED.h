// The payment message the tests of the base build packets and envelopes of.
#pragma once

#include "ED101.h"
#include "EDRefID.h"
#include "Packet.h"

namespace paxel::test {

using TTestED101 = TED101;

} // namespace paxel::test
