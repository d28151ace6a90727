// The service address as LVR_SERVICE_ADDRESS and --listen take it: the forms
// that are read and what they give, and every kind of text that is refused
// with its reason.
#include "net/service_address.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace LVR::Test {
namespace {

using LVR::Service::PortZero;
using LVR::Service::parseServiceAddress;

using ServiceAddressTest = RuntimeTest;

// Each text is parsed and then checked from both sides: the raw socket address it filled in, and
// the texts that hostText and serviceAddressText make from that address. The ports cover both
// ends, 1 and 65535, and 00080, which reads as 80, so leading zeros are accepted.
TEST_F(ServiceAddressTest, GoodAddressesGiveTheirLoopbackAddressAndPort)
{
    const struct {
        const char* text;
        PortZero portZero;
        const char* host; // as inet_ntop writes it; null: any loopback address
        uint16_t port;
        // Null where the text depends on what the host name resolves to; the comparison is then
        // skipped.
        const char* shown;
    } cases[] = {
        {"[::1]:30322", PortZero::Refused, "::1", 30322, "[::1]:30322"},
        {"[::1]:1", PortZero::Refused, "::1", 1, "[::1]:1"},
        {"[0:0:0:0:0:0:0:1]:65535", PortZero::Refused, "::1", 65535, "[::1]:65535"},
        {"127.0.0.1:30323", PortZero::Refused, "::ffff:127.0.0.1", 30323, "127.0.0.1:30323"},
        {"127.8.9.10:00080", PortZero::Refused, "::ffff:127.8.9.10", 80, "127.8.9.10:80"},
        {"[::ffff:127.0.0.1]:7", PortZero::Refused, "::ffff:127.0.0.1", 7, "127.0.0.1:7"},
        {"localhost:30322", PortZero::Refused, nullptr, 30322, nullptr},
        {"LOCALHOST:5", PortZero::Refused, nullptr, 5, nullptr},
        {"[::1]:0", PortZero::SystemChooses, "::1", 0, "[::1]:0"},
        {"127.0.0.1:0", PortZero::SystemChooses, "::ffff:127.0.0.1", 0, "127.0.0.1:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Net::SocketAddress address;
        String error;
        // A fatal check, because the address means nothing once parsing has failed.
        ASSERT_TRUE(parseServiceAddress(c.text, c.portZero, address, error)) << error.c_str();
        EXPECT_EQ(address.address.sin6_family, AF_INET6);
        EXPECT_TRUE(address.isLoopback());
        EXPECT_EQ(address.port(), c.port);
        if (c.host)
            EXPECT_EQ(std::string(Service::hostText(address).c_str()), c.host);
        if (c.shown)
            EXPECT_EQ(std::string(Service::serviceAddressText(address).c_str()), c.shown);
    }
}

// The cases differ in how far the text gets before it is refused: the split into host and port,
// the port's digits, the host's form, name resolution, and last the loopback rule.
TEST_F(ServiceAddressTest, BadAddressesAreRefusedWithTheirReason)
{
    const struct {
        const char* text;
        // Only a part is compared, so a case can pin the quoted text or just the kind of refusal.
        const char* reason; // a part of the one-line reason
    } cases[] = {
        {"", "expected HOST:PORT"},
        {"30322", "expected HOST:PORT"},
        {"localhost", "expected HOST:PORT"},
        {":30322", "not an IPv4 address or a host name: ''"},
        {"[::1]", "expected [IPv6 address]:PORT"},
        {"[::1]30322", "expected [IPv6 address]:PORT"},
        {"[::1:30322", "expected [IPv6 address]:PORT"},
        {"::1:30322", "goes in brackets"},
        {"::1", "goes in brackets"},
        {"[]:30322", "not an IPv6 address: ''"},
        {"[127.0.0.1]:30322", "not an IPv6 address"},
        {"[fe80::1%lo]:30322", "not an IPv6 address"},
        {"[::1]:", "the port must be 1 to 65535, not ''"},
        {"[::1]:0", "the port must be 1 to 65535, not '0'"},
        {"[::1]:65536", "not '65536'"},
        {"[::1]:100000", "not '100000'"},
        {"[::1]:-1", "not '-1'"},
        {"[::1]:+1", "not '+1'"},
        {"[::1]: 1", "not ' 1'"},
        {"[::1]:1 ", "not '1 '"},
        {"[::1]:0x10", "not '0x10'"},
        {"[::1]:1:2", "not '1:2'"},
        {" [::1]:1", "goes in brackets"},
        {"127.1:30322", "not an IPv4 address or a host name: '127.1'"},
        {"2130706433:30322", "not an IPv4 address or a host name"},
        {"127.0.0.1.2:30322", "not an IPv4 address or a host name"},
        {"local_host:30322", "not an IPv4 address or a host name"},
        {"-localhost:30322", "not an IPv4 address or a host name"},
        {"no-such-host.invalid:30322", "cannot resolve the host name 'no-such-host.invalid'"},
        {"[::]:30322", "not a loopback address: '::'"},
        {"0.0.0.0:30322", "not a loopback address: '0.0.0.0'"},
        {"192.0.2.1:30322", "not a loopback address: '192.0.2.1'"},
        {"[2001:db8::1]:30322", "not a loopback address"},
        {"[::2]:30322", "not a loopback address"},
        {"[::ffff:10.0.0.1]:30322", "not a loopback address"},
        {"128.0.0.1:30322", "not a loopback address"},
    };
    for (const auto& c : cases) {
        // The quotes make the empty text and the ones with a leading or trailing space visible in
        // a failure message.
        SCOPED_TRACE(std::string("'") + c.text + "'");
        Net::SocketAddress address;
        // A port that no case contains, set beforehand so that a write to the address before the
        // refusal would show.
        address.address.sin6_port = htons(4242);
        String error;
        // PortZero::Refused holds for the whole table, which is why [::1]:0 fails here and parses
        // in the table of good addresses with SystemChooses.
        EXPECT_FALSE(parseServiceAddress(c.text, PortZero::Refused, address, error));
        EXPECT_NE(std::string(error.c_str()).find(c.reason), std::string::npos) << error.c_str();
        // The reason has to stay on one line even though it quotes the text it refuses.
        EXPECT_EQ(std::string(error.c_str()).find('\n'), std::string::npos);
        EXPECT_EQ(address.port(), 4242) << "a refused text leaves the address as it was";
    }
}

} // namespace
} // namespace LVR::Test
