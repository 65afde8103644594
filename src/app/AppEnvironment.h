#pragma once

#include "app/DesktopServices.h"
#include "midi/MidiBackend.h"
#include "model/ServerEndpoints.h"

#include <functional>
#include <memory>

namespace Varnel
{
// What the application talks to outside itself. The product uses the built-in
// server addresses, JUCE's MIDI devices and the real desktop; the demo and the
// tests compose the same application with other parts.
struct AppEnvironment
{
    ServerEndpoints endpoints = defaultServerEndpoints();
    // Makes the MIDI backend of each new update job; empty means JUCE's.
    std::function<std::unique_ptr<MidiBackend>()> makeMidiBackend;
    DesktopServices* desktop = &systemDesktopServices();
};
} // namespace Varnel
