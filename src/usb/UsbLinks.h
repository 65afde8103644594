#pragma once

// Everything a user of the raw USB links needs: the protocol constants, the
// result codes with their messages, and the two links.
#include "usb/BootloaderLink.h"
#include "usb/LinkResult.h"
#include "usb/UsbProtocol.h"
#include "usb/VendorLink.h"
