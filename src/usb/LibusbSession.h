#pragma once

// The one place that knows how this libusb version starts and ends its
// default context. Each link holds one reference for its whole life.
namespace Varnel::LibusbSession
{
// Adds a reference to libusb's default context, creating it on first use.
// Returns 0 or a negative libusb error code.
int acquireDefaultContext();

// Drops the reference taken by a successful acquireDefaultContext.
void releaseDefaultContext();
} // namespace Varnel::LibusbSession
