// Writes the seed corpora of the fuzzers: inputs shaped like the tests'
// fixtures, one folder per target under the folder given on the command line.
//   varnel-fuzz-seeds <corpus-folder>
#include <model/FirmwareFileName.h>
#include <pack/FirmwarePacker.h>

#include <cstdio>
#include <vector>

using namespace Varnel;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The UTF-8 bytes are copied without a terminating zero, so seeds that need a separator add an
// explicit { 0 } part.
Bytes bytesOf(const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    return Bytes(utf8, utf8 + text.getNumBytesAsUTF8());
}

Bytes bytesOf(const juce::MemoryBlock& block)
{
    // An empty block gives an empty vector.
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    // Parts are appended in the order given; seeds are built as control bytes followed by their
    // payload this way.
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Writes each seed to root/target/name and remembers whether any write failed, so every seed is
// still attempted and main reports a single status at the end.
class CorpusWriter
{
public:
    explicit CorpusWriter(juce::File corpusFolder)
        : root(std::move(corpusFolder))
    {
    }

    void write(const char* target, const char* name, const Bytes& bytes)
    {
        const auto folder = root.getChildFile(target);
        // Each target's folder is created when its first seed is written.
        folder.createDirectory();
        const auto file = folder.getChildFile(name);
        // The old file is removed first because juce::FileOutputStream appends to an existing
        // file, so a rerun would otherwise grow every seed.
        file.deleteFile();
        juce::FileOutputStream out(file);
        // An empty seed skips the write call but still leaves an empty file; a failure sets
        // failed, which is never cleared.
        if (!out.openedOk() || (!bytes.empty() && !out.write(bytes.data(), bytes.size())))
            failed = true;
    }

    bool allWritten() const { return !failed; }

private:
    juce::File root;
    bool failed = false;
};

// The result of setFromText is ignored; every text passed here is a version such as "3.1" or
// "3.2-beta".
FirmwareVersion version(const char* text)
{
    FirmwareVersion v;
    v.setFromText(text);
    return v;
}

// The IV is fixed to 0x10, 0x11, ... and each word becomes one pattern page, so each run writes
// the same bytes for the same arguments.
juce::MemoryBlock image(DeviceType model, const char* versionText, std::initializer_list<std::uint32_t> pageWords)
{
    FirmwareImageContent content;
    content.model = model;
    content.versionNumber = version(versionText).number;
    for (std::size_t i = 0; i < content.iv.size(); ++i)
        content.iv[i] = static_cast<std::uint8_t>(0x10 + i);
    for (const auto word : pageWords)
        content.pages.push_back(makePatternPage(word));
    return packFirmwareImage(content);
}

// Each digest is 64 hex characters, a 16-character run repeated four times, the length of a
// SHA-256 hex digest.
const juce::String digestA = juce::String::repeatedString("0123456789abcdef", 4);
const juce::String digestB = juce::String::repeatedString("fedcba9876543210", 4);

// List seeds cover well-formed lists, an empty list, an empty body, whitespace and CRLF, a
// trailing separator, a lower-case marker, an HTML error page, a repeated version and an item with
// two colons.
void writeListSeeds(CorpusWriter& corpus)
{
    const auto target = "firmware_list";
    corpus.write(target, "two-items", bytesOf("FWLIST:3.1:" + digestA + ";3.2-beta:" + digestB));
    corpus.write(target, "no-items", bytesOf("FWLIST:"));
    corpus.write(target, "empty-body", {});
    corpus.write(target, "spaced-items",
                 bytesOf("FWLIST: \r\n3.1 :" + digestA.toUpperCase() + "\r\n; 3.0:" + digestB + "\n"));
    corpus.write(target, "trailing-separator", bytesOf("FWLIST:3.1:" + digestA + ";"));
    corpus.write(target, "lower-case-marker", bytesOf("fwlist:3.1:" + digestA));
    corpus.write(target, "error-page", bytesOf("<html><body><h1>404 Not Found</h1></body></html>\n"));
    corpus.write(target, "same-version-twice",
                 bytesOf("FWLIST:3.1:" + digestA + ";3.1:" + digestB + ";2.9-alpha:" + digestA));
    corpus.write(target, "two-colons", bytesOf("FWLIST:3.1:3.1:" + digestA));

    // A UTF-16LE body: the byte-order mark 0xFF 0xFE, then each ASCII byte followed by a zero
    // byte.
    auto utf16 = Bytes{ 0xFF, 0xFE };
    for (const auto c : bytesOf("FWLIST:4.0:" + digestA))
    {
        utf16.push_back(c);
        utf16.push_back(0);
    }
    corpus.write(target, "utf16-body", utf16);
}

void writeImageSeeds(CorpusWriter& corpus)
{
    const auto target = "firmware_image";
    constexpr std::uint8_t matchingEntry = 0x0E; // own digest, header version and model
    // Each image seed is one control byte for the image fuzzer followed by the packed image.
    corpus.write(target, "no-pages", joined({ { matchingEntry }, bytesOf(image(DeviceType::tocca2, "3.1", {})) }));
    corpus.write(target, "one-page", joined({ { matchingEntry }, bytesOf(image(DeviceType::pendulo, "4.1", { 4 })) }));
    corpus.write(target, "flagged-pages",
                 joined({ { matchingEntry }, bytesOf(image(DeviceType::tocca2, "3.2-beta", { 0x80000005, 7, 6 })) }));
    corpus.write(target, "resealed", joined({ { 0x0F }, bytesOf(image(DeviceType::tocca2, "4.0-alpha", { 127, 4 })) }));
    corpus.write(target, "wrong-digest", joined({ { 0x0C }, bytesOf(image(DeviceType::tocca2, "3.1", { 4 })) }));

    auto newer = image(DeviceType::tocca2, "3.1", {});
    // Byte 7 is changed after packing, and resealFirmwareImage then runs over the changed bytes
    // before the seed is written.
    static_cast<std::uint8_t*>(newer.getData())[7] = 0x02;
    resealFirmwareImage(newer);
    corpus.write(target, "newer-format", joined({ { matchingEntry }, bytesOf(newer) }));
}

void writeFileSeeds(CorpusWriter& corpus)
{
    const auto target = "firmware_file";
    constexpr std::uint8_t digestInName = 0x02;
    // A file seed is a control byte, the file name, a zero byte, then the file content.
    const auto file = [](const char* name, const juce::MemoryBlock& content) {
        return joined({ { digestInName }, bytesOf(juce::String(name)), { 0 }, bytesOf(content) });
    };

    corpus.write(target, "tocca2", file("tocca2-3.1-@.fw", image(DeviceType::tocca2, "3.1", { 4, 5 })));
    corpus.write(target, "pendulo-beta", file("pendulo-4.1-beta-@.fw", image(DeviceType::pendulo, "4.1-beta", { 9 })));
    corpus.write(target, "display-name", file("Tocca II-3.1-@.fw", image(DeviceType::tocca2, "3.1", {})));
    corpus.write(target, "capital-extension", file("tocca2-3.1-@.FW", image(DeviceType::tocca2, "3.1", {})));
    corpus.write(target, "unknown-model", file("firmware-3.1-@.fw", image(DeviceType::tocca2, "3.1", {})));
    corpus.write(target, "other-model", file("pendulo-3.1-@.fw", image(DeviceType::tocca2, "3.1", {})));
    corpus.write(target, "empty-file", file("tocca2-3.1-@.fw", {}));
    // The same name and image as the tocca2 seed, but with control byte 0x06 in place of
    // digestInName.
    corpus.write(target, "capital-digest",
                 joined({ { 0x06 },
                          bytesOf(juce::String("tocca2-3.1-@.fw")),
                          { 0 },
                          bytesOf(image(DeviceType::tocca2, "3.1", { 4 })) }));
}

void writeNameSeeds(CorpusWriter& corpus)
{
    const auto target = "file_name";
    corpus.write(target, "beta-name", bytesOf("tocca2-3.1-beta-" + digestA));
    corpus.write(target, "capital-digest", bytesOf("pendulo-4.0-" + digestB.toUpperCase()));
    corpus.write(target, "display-name", bytesOf("Tocca II-3.1-alpha-" + digestA));
    corpus.write(target, "list-item", bytesOf("3.1:" + digestA));
    // One character is dropped, leaving 63 hex characters instead of 64.
    corpus.write(target, "short-digest", bytesOf("tocca2-3.1-" + digestA.dropLastCharacters(1)));
    corpus.write(target, "no-hyphen", bytesOf("tocca2"));
}

void writeVersionSeeds(CorpusWriter& corpus)
{
    const auto target = "version_text";
    // Each pair is text, zero byte, text, the layout checkVersionTexts splits at its first zero.
    const auto pair = [](const char* a, const char* b) {
        return joined({ bytesOf(juce::String(a)), { 0 }, bytesOf(juce::String(b)) });
    };
    corpus.write(target, "release-and-newer-tool", pair("3.1", "1.7.1"));
    corpus.write(target, "beta-capitals", pair(" 3.1-BETA ", "1.8.0\n"));
    corpus.write(target, "leading-zero", pair("03.1", "abc"));
    corpus.write(target, "largest", pair("127.127-alpha", "1.7.0.1"));
    corpus.write(target, "too-large", pair("4294967299.1", "2"));
    corpus.write(target, "lenient", pair(" +3.1x", "1.7.0-beta"));
    corpus.write(target, "invalid-text", pair("Invalid firmware", ""));
}

Bytes fourBitDigits(std::uint16_t value)
{
    // The value is split into four 4-bit digits, lowest first, one per byte; 0x4181 gives 1, 8, 1,
    // 4.
    return { static_cast<std::uint8_t>(value & 0xF), static_cast<std::uint8_t>((value >> 4) & 0xF),
             static_cast<std::uint8_t>((value >> 8) & 0xF), static_cast<std::uint8_t>((value >> 12) & 0xF) };
}

Bytes sysExOf(const Bytes& data)
{
    return joined({ { 0xF0 }, data, { 0xF7 } });
}

Bytes identifyReply(std::uint16_t model, std::uint16_t versionNumber)
{
    // The message is F0, four model digits, four version digits, two more bytes, F7; the SysEx
    // fuzzer reads the model from bytes 1 to 4 and the version from bytes 5 to 8.
    return sysExOf(joined({ fourBitDigits(model), fourBitDigits(versionNumber), { 0x00, 0x3B } }));
}

Bytes legacyReply(std::size_t dataLength, int major, int minor)
{
    // dataLength counts the bytes between F0 and F7: dataLength - 4 filler bytes, then the minor
    // and major values split into low and high 4-bit parts, so dataLength must be at least 4.
    Bytes data(dataLength - 4, 0x01);
    const auto m = static_cast<std::uint8_t>(minor);
    const auto j = static_cast<std::uint8_t>(major);
    data.insert(data.end(), { static_cast<std::uint8_t>(m & 0xF), static_cast<std::uint8_t>(m >> 4),
                              static_cast<std::uint8_t>(j & 0xF), static_cast<std::uint8_t>(j >> 4) });
    return sysExOf(data);
}

// A message as the SysEx fuzzer reads it: a 16-bit length, then the bytes.
Bytes framed(const Bytes& message)
{
    // The length goes in two little-endian bytes, so a message must stay under 65536 bytes to be
    // framed correctly.
    return joined(
        { { static_cast<std::uint8_t>(message.size() & 0xFF), static_cast<std::uint8_t>(message.size() >> 8) },
          message });
}

void writeSysExSeeds(CorpusWriter& corpus)
{
    const auto target = "sysex_reply";
    constexpr std::uint8_t pendulo = 0;
    constexpr std::uint8_t tocca2 = 1;
    // Each SysEx seed is a port byte, a byte whose low two bits count the messages that answer the
    // identify request, then the framed messages.
    corpus.write(target, "pendulo", joined({ { pendulo, 1 }, framed(identifyReply(1, 0x0200)) }));
    corpus.write(target, "tocca2", joined({ { tocca2, 1 }, framed(identifyReply(16, 0x4181)) }));
    corpus.write(target, "pendulo-on-tocca-ports", joined({ { tocca2, 1 }, framed(identifyReply(1, 385)) }));
    // The clock byte 0xF8 comes first in the same batch; only messages starting with F0 count as
    // replies, so the identify reply that follows is the one taken.
    corpus.write(target, "clock-then-reply",
                 joined({ { tocca2, 2 }, framed({ 0xF8 }), framed(identifyReply(16, 0x0181)) }));
    // The identify reply names model 16 on Pendulo ports, so identification falls through to the
    // legacy reply, which carries 164 data bytes and major 2, minor 5, giving version 2 * 128 + 5
    // = 261.
    corpus.write(target, "legacy-short",
                 joined({ { pendulo, 1 }, framed(identifyReply(16, 0x0181)), framed(legacyReply(164, 2, 5)) }));
    // A count of 0 puts the single message in the legacy batch, leaving the identify request
    // unanswered.
    corpus.write(target, "legacy-long", joined({ { pendulo, 0 }, framed(legacyReply(224, 3, 0)) }));
    // F0, seven bytes and F7 make nine bytes, one short of the ten the identify check needs, and
    // no legacy message follows.
    corpus.write(target, "seven-data-bytes", joined({ { pendulo, 1 }, framed(sysExOf({ 1, 0, 0, 0, 1, 8, 1 })) }));
}

void writeUsbSeeds(CorpusWriter& corpus)
{
    const auto target = "usb_answer";
    // Each USB seed is the check-selecting byte followed by the bytes of one transfer.
    corpus.write(target, "bootloader-ok", { 0, 0xC0, 0, 0, 0 });
    // The bytes read as the word 0xFFEF0010, whose high half is the complement of its low half.
    corpus.write(target, "query-model", { 1, 0x10, 0x00, 0xEF, 0xFF });
    corpus.write(target, "query-not-complemented", { 1, 0x01, 0, 0, 0 });
    corpus.write(target, "vendor-ack", { 2, 0x10, 0, 0, 0 });
    // The word 0x10 is followed by model code 16 and version 0x0181, both little-endian.
    corpus.write(target, "vendor-identify", { 3, 0x10, 0, 0, 0, 0x10, 0x00, 0x81, 0x01 });
    // Only six bytes, so the identify answer must be refused.
    corpus.write(target, "vendor-identify-short", { 3, 0x10, 0, 0, 0, 0x01, 0x00 });
}
} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means wrong usage, 1 means at least one seed was not written, and 0 means all
    // were written.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: varnel-fuzz-seeds <corpus-folder>\n");
        return 2;
    }

    // A relative folder is resolved against the working directory; an absolute path is used as
    // given.
    CorpusWriter corpus(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    writeListSeeds(corpus);
    writeImageSeeds(corpus);
    writeFileSeeds(corpus);
    writeNameSeeds(corpus);
    writeVersionSeeds(corpus);
    writeSysExSeeds(corpus);
    writeUsbSeeds(corpus);
    return corpus.allWritten() ? 0 : 1;
}
