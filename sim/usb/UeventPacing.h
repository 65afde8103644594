#pragma once

#include <chrono>
#include <string>

namespace Varnel::Sim
{
// umockdev hands each uevent to every listener socket of the process (the
// udev monitors, libusb's among them) with a send that does not wait, and
// aborts the process when a listener's queue is full. A queue of Unix
// datagrams holds only net.unix.max_dgram_qlen messages (10 by default):
// a burst of plugs and unplugs reaches that whenever the listener's thread is
// not scheduled in time, as on a loaded machine. Waiting before each uevent
// until every listener has read what it was sent gives each send room.
//
// Waits until every uevent listener of this process bound in the testbed's
// root folder has an empty queue; returns false when one still had unread
// messages at the timeout.
bool waitUntilUeventListenersHaveReadAll(const std::string& testbedRoot, std::chrono::milliseconds timeout);
} // namespace Varnel::Sim
