// Text from outside the tool that is not well-formed UTF-8: a server body, a
// file name. JUCE's String cannot copy parts of such text safely (it sizes the
// copy by the decoded characters and copies the raw bytes), so every boundary
// refuses it before any part is taken. Found by the file-name fuzzer.
#include "support/ServerFixtures.h"

#include <model/FirmwareCatalogue.h>
#include <model/FirmwareFileName.h>
#include <model/ToolVersion.h>
#include <model/WellFormedText.h>
#include <update/OfflineUpdateOffer.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// Right length and all one hex letter, so only the malformed bytes can make a case fail.
const std::string digest(64, 'a');

// "3.1:" with an overlong encoding of ":" (C0 BA) before the digest, as the
// fuzzer found it in a list item.
const std::string overlongColon = "3.1\xC0\xBA" + digest;

Server::ScriptedResponse textAnswer(const std::string& body)
{
    Server::ScriptedResponse response;
    response.contentType = "text/plain";
    response.body = body;
    return response;
}

// Builds a String from the bytes without checking them, as text from a server or a file system
// arrives.
juce::String malformed(const std::string& bytes)
{
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}
} // namespace

TEST(WellFormedText, AcceptsStrictUtf8Only)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool wellFormed;
    };
    // Strict UTF-8 accepts only the shortest encoding of each code point up to U+10FFFF. It
    // refuses overlong forms, UTF-16 surrogates, stray or missing continuation bytes and bytes
    // UTF-8 never uses.
    const Case cases[] = {
        { "ASCII", "FWLIST:3.1", true },
        { "two-byte sequence", "\xC3\xA9", true },
        { "three-byte sequence", "\xE2\x82\xAC", true },
        { "four-byte sequence", "\xF0\x9F\x8E\xB9", true },
        { "largest code point", "\xF4\x8F\xBF\xBF", true },
        { "overlong two bytes", "\xC0\xBA", false },
        { "overlong zero", "\xC0\x80", false },
        { "overlong three bytes", "\xE0\x80\xBA", false },
        { "overlong four bytes", "\xF0\x80\x80\xBA", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false },
        { "stray continuation byte", "a\x80", false },
        { "cut-off sequence", "\xE2\x82", false },
        { "lead byte before ASCII",
          "\xC3"
          "a",
          false },
        { "byte never used", "\xFF", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(isWellFormedUtf8({ bytes, c.bytes.size() }), c.wellFormed);
        // The raw-byte check and the String check must agree, so malformed text is caught in
        // whichever form a boundary receives it.
        EXPECT_EQ(isWellFormedText(malformed(c.bytes)), c.wellFormed);
    }
}

TEST(MalformedText, AListBodyIsAnInvalidList)
{
    LocalFirmwareServer local;
    // Apart from the overlong sequence in place of the separator, the body is a valid list.
    local.server().script("/", textAnswer("FWLIST:" + overlongColon));

    FirmwareCatalogue catalogue(local.base());
    // One malformed item makes the whole list invalid, the catalogue keeps no entries, and the
    // message names the full query URL.
    EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2), "The list downloaded from " + local.base() + "?deviceid=16"
                                                              + " was invalid - please try again and contact support");
    EXPECT_TRUE(catalogue.entries.isEmpty());
}

TEST(MalformedText, AToolVersionAnswerIsNoAnswer)
{
    LocalFirmwareServer local;
    local.server().script("/versionchecker.php", textAnswer("9.\xC0\xB9"));

    // A malformed answer counts as no answer, so no newer tool version is reported.
    EXPECT_EQ(fetchLatestToolVersion(local.base()), "");
    EXPECT_EQ(checkForNewerToolVersion(local.base(), "1.7.0"), "");
}

TEST(MalformedText, TextReadersRefuseIt)
{
    FirmwareListEntry entry;
    EXPECT_FALSE(entry.parse(malformed(overlongColon), ":"));

    FirmwareFileNameParts parts;
    EXPECT_FALSE(parseFirmwareNameStem(malformed("tocca2-3.1\xC0\xAD" + digest), parts));

    FirmwareVersion version;
    EXPECT_FALSE(version.setFromText(malformed("3.\xC0\xB1")));
    // The refused text leaves the version at the invalid number rather than partly read.
    EXPECT_EQ(version.number, FirmwareVersion::invalidNumber);

    EXPECT_EQ(deviceTypeFromText(malformed("tocca\xC0\xB2")), DeviceType::invalid);
}

TEST(MalformedText, AFileNameIsRefusedBeforeAnyPartIsTaken)
{
    ScopedTempFolder folder;
    // The overlong two-byte sequence sits between the digest and 'fw', where a valid name has its
    // extension separator.
    const auto rawPath = folder.folder().getFullPathName().toStdString() + "/tocca2-3.1-" + digest + "\xC0\xAE" + "fw";
    // POSIX open and write create the file under exactly these bytes, with one byte of content.
    const int descriptor = ::open(rawPath.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "x", 1), 1);
    ::close(descriptor);

    // As a file chooser hands it over: the file system's bytes, unchecked.
    const juce::File file(malformed(rawPath));
    // The malformed String still reaches the file, so the refusals below come from the name check
    // and not from a missing file.
    ASSERT_TRUE(file.existsAsFile());

    DeviceType model = DeviceType::invalid;
    FirmwareVersion version;
    EXPECT_FALSE(parseFirmwareFileName(file, model, version));

    FirmwareCatalogue catalogue;
    // The catalogue refuses by name before reading, so no image bytes are held.
    EXPECT_EQ(catalogue.loadFromFile(file), FirmwareLoadResult::invalidName);
    EXPECT_EQ(catalogue.image.getSize(), 0u);

    // The offline update path refuses the same file, under the title 'Invalid file'.
    const auto refusal = offlineFilePathRefusal(file);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->title, "Invalid file");
    ::unlink(rawPath.c_str());
}
