#pragma once

#include <cstdint>
#include <vector>

namespace Varnel::Sim
{
// A bulk endpoint of an emulated interface.
struct EndpointShape
{
    std::uint8_t address = 0;
};

struct InterfaceShape
{
    std::uint8_t interfaceClass = 0xFF;
    std::uint8_t interfaceSubClass = 0;
    std::vector<EndpointShape> endpoints;
};

// What the host sees of one appearance of a device: ids and the interfaces
// of its single configuration (number 1), in order.
struct DeviceShape
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<InterfaceShape> interfaces;
};

// The device descriptor followed by the whole configuration descriptor, as
// the sysfs "descriptors" attribute holds them.
std::vector<std::uint8_t> descriptorBytes(const DeviceShape& shape);
} // namespace Varnel::Sim
