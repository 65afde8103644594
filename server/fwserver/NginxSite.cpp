#include "fwserver/NginxSite.h"

#include "fwserver/ServerAnswers.h"
#include "fwserver/StaticTree.h"

#include <utility>
#include <vector>

namespace Varnel::Server
{
namespace
{
// The internal location prefix under which the answers folder is served;
// requests from outside never reach it.
constexpr const char* answersPrefix = "/.varnel/";
constexpr const char* notFoundLocation = "@varnel_not_found";

// A string nginx reads back unchanged: double quotes, with its escapes.
juce::String quoted(const juce::String& text)
{
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n") + "\"";
}

// A regular expression over the raw query that matches when the first
// parameter called `name` has a value matching `value` (a pattern beginning
// with "=", or empty for a parameter without one): the first, because the
// server reads the first of repeated parameters.
juce::String firstParameter(const juce::String& name, const juce::String& value)
{
    return "~^(?:(?!" + name + "(?:[=&]|$))[^&]*&)*" + name + value + "(?:&|$)";
}

juce::String flagIsOn(const juce::String& name)
{
    return firstParameter(name, juce::String("=") + Answers::flagOn);
}

using MapEntries = std::vector<std::pair<juce::String, juce::String>>;

juce::String mapBlock(const juce::String& source, const juce::String& variable, const MapEntries& entries,
                      const juce::String& fallback)
{
    juce::String block = "map " + source + " " + variable + " {\n";
    for (const auto& [key, value] : entries)
        block << "    " << quoted(key) << " " << quoted(value) << ";\n";
    return block + "    default " + quoted(fallback) + ";\n}\n\n";
}

// Decimal digits with the leading zeros the server still reads as the code.
juce::String modelCodePattern(DeviceType model)
{
    const auto code = juce::String(deviceTypeCode(model));
    return "=0{0," + juce::String(Answers::modelCodeDigits - code.length()) + "}" + code;
}

juce::String modelMap()
{
    MapEntries entries;
    for (const auto model : deviceModels)
        entries.emplace_back(firstParameter(Answers::deviceIdParameter, modelCodePattern(model)),
                             juce::String(deviceTypeCode(model)));
    // Any other value asks for no model; without a "deviceid" the answer
    // file "none" does not exist, so the answer is "not found".
    entries.emplace_back(firstParameter(Answers::deviceIdParameter, "(?:=[^&]*)?"),
                         juce::String(deviceTypeCode(DeviceType::invalid)));
    return mapBlock("$args", "$varnel_model", entries, "none");
}

juce::String flagMap(const char* parameter, const juce::String& variable, const juce::String& suffix)
{
    return mapBlock("$args", variable, { { flagIsOn(parameter), suffix } }, "");
}

juce::String answerMaps()
{
    const auto latest = answersPrefix + juce::String(StaticTree::latestFolder) + "/$varnel_model";
    // The folder of StaticTree::listFolder, its suffixes chosen by the flags.
    const auto list =
        answersPrefix + juce::String(StaticTree::listFolderStem) + "$varnel_beta$varnel_alpha/$varnel_model";
    const auto toolVersion = answersPrefix + juce::String(StaticTree::toolVersionFile);
    return flagMap(Answers::betaParameter, "$varnel_beta", StaticTree::betaSuffix)
           + flagMap(Answers::alphaParameter, "$varnel_alpha", StaticTree::alphaSuffix)
           + mapBlock("$args", "$varnel_answer", { { flagIsOn(Answers::downloadLatestParameter), latest } }, list)
           + mapBlock("$args", "$varnel_tool_version", { { flagIsOn(Answers::softwareParameter), toolVersion } },
                      answersPrefix + juce::String("none"));
}

juce::String dispositionMap(const FirmwareRepository& repository)
{
    MapEntries entries;
    for (const auto model : deviceModels)
        if (const auto* latest = repository.latestRelease(model))
            entries.emplace_back(juce::String(deviceTypeCode(model)), Answers::attachmentDisposition(latest->fileName));
    return mapBlock("$varnel_model", "$varnel_latest_disposition", entries, "");
}

// Every answer's type comes from its location, never from a file name.
juce::String typed(const char* type)
{
    return juce::String("types { }\n        default_type ") + quoted(type) + ";";
}

juce::String location(const juce::String& match, const juce::String& body)
{
    return "    location " + match + " {\n        " + body + "\n    }\n";
}

// An internal location that serves a folder of the answers.
juce::String answersLocation(const juce::String& folder, const juce::String& answers, const char* type,
                             const juce::String& extra)
{
    return location(answersPrefix + folder,
                    "internal;\n        alias " + quoted(answers + "/" + folder) + ";\n        " + typed(type) + extra);
}

juce::String serverBlock(const NginxSiteSettings& settings)
{
    const auto answers = settings.root + "/" + StaticTree::answersFolder;
    const auto latest = juce::String(StaticTree::latestFolder) + "/";
    juce::String block = "server {\n    listen " + settings.listen + ";\n    server_name _;\n";
    block << "    root " << quoted(settings.root + "/" + StaticTree::firmwareFolder) << ";\n"
          << "    # Bodies go out as they are stored, whatever the http { } around says.\n"
          << "    gzip off;\n"
          << "    error_page 403 404 405 = " << notFoundLocation << ";\n\n"
          << location("/", typed(Answers::firmwareType) + "\n        try_files $uri =404;")
          << location(juce::String("= ") + Answers::listPath, "rewrite ^ $varnel_answer? last;")
          << location(juce::String("= ") + Answers::toolVersionPath, "rewrite ^ $varnel_tool_version? last;")
          << location(juce::String("= ") + Answers::statisticsPath,
                      "proxy_pass http://" + settings.statisticsServer + ";")
          << answersLocation("", answers, Answers::textType, {})
          << answersLocation(latest, answers, Answers::firmwareType,
                             "\n        add_header Content-Disposition $varnel_latest_disposition;")
          << location(notFoundLocation,
                      typed(Answers::textType) + "\n        return 404 " + quoted(Answers::notFoundBody) + ";");
    return block + "}\n";
}

bool isSafe(const juce::String& text, const juce::String& allowed)
{
    return text.isNotEmpty() && text.containsOnly(allowed);
}

// nginx takes "$" for a variable even in quotes, and a control character
// would end up in a path no one can see.
bool isUsableRoot(const juce::String& root)
{
    for (auto c = root.getCharPointer(); !c.isEmpty(); ++c)
        if (*c < 0x20 || *c == 0x7f || *c == '"' || *c == '\\' || *c == '$')
            return false;
    return root.startsWith("/");
}
} // namespace

bool checkNginxSiteSettings(const NginxSiteSettings& settings, juce::String& error)
{
    const juce::String hostCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:[]_-";
    if (!isSafe(settings.listen, hostCharacters + " "))
        error = "the listen value '" + settings.listen + "' is not an nginx address, port or both";
    else if (!isSafe(settings.statisticsServer, hostCharacters))
        error = "the statistics server '" + settings.statisticsServer + "' is not a host:port";
    else if (!isUsableRoot(settings.root))
        error = "the root '" + settings.root
                + "' is not an absolute path that nginx reads as it is (no '\"', '\\', '$' or control characters)";
    return error.isEmpty();
}

juce::String renderNginxSite(const FirmwareRepository& repository, const NginxSiteSettings& settings)
{
    return "# The Varnel firmware server as static files, written by varnel-fwtool publish.\n"
           "# Read inside http { }: put it in /etc/nginx/sites-available/, link it from\n"
           "# sites-enabled/ and reload nginx. Only stats.php goes to varnel-fwserver.\n"
           "#\n"
           "# The query picks the answer file: the first \"deviceid\" names the model (plain\n"
           "# digits, leading zeros allowed; 0 for any other value, none when missing),\n"
           "# \"beta=1\" and \"alpha=1\" add pre-releases to the list, and \"downloadlatest=1\"\n"
           "# asks for the latest release's file.\n\n"
           + modelMap() + answerMaps() + dispositionMap(repository) + serverBlock(settings);
}
} // namespace Varnel::Server
