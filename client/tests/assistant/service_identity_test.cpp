// The device identifier's form and the service address rules.
#include <gtest/gtest.h>

#include "assistant/device_id.h"
#include "assistant/service_config.h"
#include "base/text.h"

namespace tamsel {
namespace {

TEST(DeviceId, Forms) {
    const std::u16string guid = u"0b6c1a2e-1111-2222-3333-444455556666";
    EXPECT_EQ(formatDeviceId(guid, 42u), "0b6c1a2e-1111-2222-3333-444455556666-42");
    // 4294967295 is the largest 32-bit unsigned value, and it is written out in full with no wrap
    // or sign.
    EXPECT_EQ(formatDeviceId(guid, 4294967295u), "0b6c1a2e-1111-2222-3333-444455556666-4294967295");
    EXPECT_EQ(formatDeviceId(guid, 0u), "0b6c1a2e-1111-2222-3333-444455556666-0");
    EXPECT_EQ(formatDeviceId(guid, std::nullopt), "0b6c1a2e-1111-2222-3333-444455556666");
    // A missing GUID still leaves the hyphen before the number, so only both missing gives the
    // empty string.
    EXPECT_EQ(formatDeviceId(std::nullopt, 7u), "-7");
    EXPECT_EQ(formatDeviceId(std::nullopt, std::nullopt), "");
}

TEST(DeviceId, RegistryValueIsBoundedByItsReturnedSize) {
    // A value stored without its terminating NUL, inside a buffer whose next
    // characters are garbage: only the returned characters count.
    const char16_t buffer[] = u"abcd" u"XYZ";
    // The view's length decides where the text ends, so "XYZ" after the fourth character never
    // shows up in the identifier.
    EXPECT_EQ(formatDeviceId(std::u16string_view(buffer, 4), 1u), "abcd-1");
    // With its NUL (and padding after it) the NUL ends it.
    const char16_t withNul[] = {u'a', u'b', 0, u'z', u'z'};
    // The view spans five characters, but the NUL at the third ends the text at "ab", and the "zz"
    // after it is dropped.
    EXPECT_EQ(formatDeviceId(std::u16string_view(withNul, 5), std::nullopt), "ab");
}

// Two reads in one run must match each other and a fresh computation, so whatever
// assistantDeviceId keeps cannot drift from computeDeviceId.
TEST(DeviceId, StableWithinTheRun) {
    std::string first = assistantDeviceId();
    EXPECT_EQ(assistantDeviceId(), first);
    EXPECT_EQ(first, computeDeviceId());
}

// A port of 0 in a case means the URL named no port; the origin drops a trailing slash but keeps
// an explicit port.
TEST(ServiceAddress, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        bool secure;
        std::uint32_t port;
        const char* origin;
    };
    const Case cases[] = {
        {"https://api.tamsel.test", true, "api.tamsel.test", true, 0, "https://api.tamsel.test"},
        {"https://api.tamsel.test:8443/", true, "api.tamsel.test", true, 8443, "https://api.tamsel.test:8443"},
        {"http://127.0.0.1:5123", true, "127.0.0.1", false, 5123, "http://127.0.0.1:5123"},
        {"http://localhost", true, "localhost", false, 0, "http://localhost"},
        {"http://api.tamsel.test", false, "", false, 0, ""},
        {"http://127.0.0.1.evil.test", false, "", false, 0, ""},
        {"https://api.tamsel.test/v1", false, "", false, 0, ""},
        {"https://user@api.tamsel.test", false, "", false, 0, ""},
        {"https://api.tamsel.test:0", false, "", false, 0, ""},
        {"https://api.tamsel.test:70000", false, "", false, 0, ""},
        {"https://:443", false, "", false, 0, ""},
        {"ftp://api.tamsel.test", false, "", false, 0, ""},
        {"", false, "", false, 0, ""},
    };
    for (const Case& c : cases) {
        auto a = parseServiceAddress(c.url);
        // ASSERT ends the test at the first URL whose acceptance is wrong, so the field checks run
        // only where acceptance matched; the streamed URL names the failing case.
        ASSERT_EQ(a.has_value(), c.ok) << c.url;
        if (!a) continue;
        EXPECT_EQ(a->host, c.host) << c.url;
        EXPECT_EQ(a->secure, c.secure) << c.url;
        EXPECT_EQ(a->port, c.port) << c.url;
        EXPECT_EQ(a->origin, c.origin) << c.url;
    }
}

}  // namespace
}  // namespace tamsel
