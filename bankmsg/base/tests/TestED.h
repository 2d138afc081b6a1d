// Messages for the tests of the base: the library's ED101, and a message
// without a payment sum (as ED110 is to a packet of payments) until the
// library has its own.
#pragma once

#include "ED101.h"
#include "EDRefID.h"
#include "Packet.h"

namespace paxel::test {

using TTestED101 = TED101;

// Registers the test class for ED110 unless the library has one.
void RegisterTestClasses();

} // namespace paxel::test
