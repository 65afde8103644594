#pragma once

#include "fwserver/FirmwareRepository.h"

namespace Varnel::Server
{
// The folders of a static publication. Under `firmwareFolder` the files lie
// at the paths the server serves them from; under `answersFolder` lie the
// answers that a web server picks by the query (see NginxSite):
//   answers/list<-beta><-alpha>/<model code>   the list bodies
//   answers/latest/<model code>                the latest release's bytes
//   answers/tool-version                       the tool version body
// Model code 0 stands for every "deviceid" that names no model.
namespace StaticTree
{
inline constexpr const char* firmwareFolder = "files";
inline constexpr const char* answersFolder = "answers";
inline constexpr const char* latestFolder = "latest";
inline constexpr const char* toolVersionFile = "tool-version";

inline constexpr const char* listFolderStem = "list";
inline constexpr const char* betaSuffix = "-beta";
inline constexpr const char* alphaSuffix = "-alpha";

// "list", "list-beta", "list-alpha" or "list-beta-alpha".
juce::String listFolder(bool withBetas, bool withAlphas);

// Writes the tree into `folder`, which must exist and be empty. False with a
// sentence naming what could not be written.
bool write(const FirmwareRepository& repository, const juce::String& toolVersion, const juce::File& folder,
           juce::String& error);
} // namespace StaticTree
} // namespace Varnel::Server
