// Which redirects the server requests follow, and where to.
#include <model/ServerRedirect.h>
#include <model/ServerRequest.h>

#include <gtest/gtest.h>

using namespace Varnel;

namespace
{
// A list address with a path directory and a query, so relative locations have something to
// resolve against.
const juce::String listAddress = "https://firmware.example/files/?deviceid=16";

// Response headers holding just a location entry, the input followRedirect reads.
juce::StringPairArray locationHeader(const juce::String& location)
{
    juce::StringPairArray headers;
    headers.set("location", location);
    return headers;
}

// A form POST whose second value contains a space, to check that a repeated post keeps names and
// values as they were.
ServerHop statisticsPost()
{
    return { juce::URL("https://firmware.example/stats.php").withParameter("device_id", "16").withParameter("a", "b c"),
             juce::URL::ParameterHandling::inPostData };
}
} // namespace

TEST(ServerRedirect, ResolvesEveryFormOfLocation)
{
    struct Case
    {
        const char* location;
        const char* resolved;
    };
    // Absolute locations are kept as given, scheme case included. A scheme-relative one takes
    // https from the current address, a leading "/" replaces path and query, and a bare query
    // replaces only the query. A relative path resolves against /files/; blanks and line breaks
    // are trimmed and a fragment is dropped.
    const Case cases[] = {
        { "https://mirror.example/x?deviceid=16", "https://mirror.example/x?deviceid=16" },
        { "HTTPS://mirror.example/", "HTTPS://mirror.example/" },
        { "//mirror.example/y", "https://mirror.example/y" },
        { "/other/?deviceid=1", "https://firmware.example/other/?deviceid=1" },
        { "?deviceid=1", "https://firmware.example/files/?deviceid=1" },
        { "beta/firmware.fw", "https://firmware.example/files/beta/firmware.fw" },
        { " /spaced \r", "https://firmware.example/spaced" },
        { "/with#fragment", "https://firmware.example/with" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveRedirectLocation(listAddress, c.location), c.resolved) << c.location;
    // A base without a trailing slash still gets one before a relative path is added.
    EXPECT_EQ(resolveRedirectLocation("https://firmware.example", "a"), "https://firmware.example/a");
}

TEST(ServerRedirect, NeverFromHttpsToPlainHttpNorToOtherSchemes)
{
    struct Case
    {
        const char* from;
        const char* to;
        bool allowed;
    };
    // Only https and http targets are allowed, whatever their case. An https address may only move
    // to https, and an empty target is refused.
    const Case cases[] = {
        { "https://a.example/", "https://b.example/", true },  { "http://a.example/", "https://b.example/", true },
        { "http://a.example/", "http://b.example/", true },    { "https://a.example/", "http://a.example/", false },
        { "HTTPS://a.example/", "Http://a.example/", false },  { "http://a.example/", "ftp://a.example/x", false },
        { "https://a.example/", "file:///etc/passwd", false }, { "https://a.example/", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(mayRedirect(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

TEST(ServerRedirect, FollowsOnlyRedirectsWithATargetItMayReach)
{
    // A hop with its parameters in the address, as the list request uses.
    const ServerHop list{ juce::URL(listAddress), juce::URL::ParameterHandling::inAddress };
    // Each of these five statuses is followed, and the next hop keeps the parameter handling of
    // the first.
    for (const int status : { 301, 302, 303, 307, 308 })
    {
        const auto next = followRedirect(list, status, locationHeader("https://mirror.example/?deviceid=16"));
        ASSERT_TRUE(next.has_value()) << status;
        EXPECT_EQ(next->url.toString(true), "https://mirror.example/?deviceid=16");
        EXPECT_EQ(next->parameterHandling, juce::URL::ParameterHandling::inAddress);
    }
    // 300 and 304 are redirect statuses but are not followed. A missing location or a move down to
    // http also yields no next hop.
    EXPECT_FALSE(followRedirect(list, 300, locationHeader("https://mirror.example/")));
    EXPECT_FALSE(followRedirect(list, 304, locationHeader("https://mirror.example/")));
    EXPECT_FALSE(followRedirect(list, 302, {}));
    EXPECT_FALSE(followRedirect(list, 302, locationHeader("http://firmware.example/?deviceid=16")));
    // isRedirectStatus covers the whole 3xx range, wider than the set followRedirect acts on.
    EXPECT_TRUE(isRedirectStatus(300) && isRedirectStatus(399) && !isRedirectStatus(200) && !isRedirectStatus(400));
}

TEST(ServerRedirect, APostIsRepeatedOnlyFor307And308)
{
    // 307 and 308 repeat the POST unchanged, its parameters still sent in post data.
    for (const int status : { 307, 308 })
    {
        const auto next = followRedirect(statisticsPost(), status, locationHeader("https://mirror.example/stats.php"));
        ASSERT_TRUE(next.has_value()) << status;
        EXPECT_EQ(next->parameterHandling, juce::URL::ParameterHandling::inPostData);
        EXPECT_EQ(next->url.toString(false), "https://mirror.example/stats.php");
        EXPECT_EQ(next->url.getParameterNames(), juce::StringArray({ "device_id", "a" }));
        EXPECT_EQ(next->url.getParameterValues(), juce::StringArray({ "16", "b c" }));
    }
    // The other statuses turn the POST into an address-only request. The expected address has no
    // parameters, so the form data is dropped, and "/thanks" resolves against the stats host.
    for (const int status : { 301, 302, 303 })
    {
        const auto next = followRedirect(statisticsPost(), status, locationHeader("/thanks"));
        ASSERT_TRUE(next.has_value()) << status;
        EXPECT_EQ(next->parameterHandling, juce::URL::ParameterHandling::inAddress);
        EXPECT_EQ(next->url.toString(true), "https://firmware.example/thanks");
    }
}
