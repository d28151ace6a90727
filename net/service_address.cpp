/*
 * Turns HOST:PORT text into a loopback socket address and back. Parsing splits off the port and
 * checks it, then reads the host as a bracketed IPv6 literal, a dotted IPv4 literal or a name for
 * the resolver. IPv4 is held mapped into IPv6 throughout, and the text writer recognises the
 * mapped form to print it as plain IPv4 again. The caller's address is written only after every
 * check has passed; a refusal leaves a reason in error instead.
 */
#include "net/service_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace LVR::Service {

namespace {

String reason(const char* what, std::string_view text)
{
    char line[512];
    // The precision bounds the read because a string_view need not end in a zero. Text that does
    // not fit is cut at 511 characters.
    std::snprintf(line, sizeof line, "%s '%.*s'", what, int(text.size()), text.data());
    return String(line);
}

// One to five decimal digits, nothing else.
bool parsePort(std::string_view text, PortZero portZero, uint16_t& port)
{
    // Five digits keep the value at 99999 or less, so the sum below cannot overflow. Leading zeros
    // pass: "00080" is 80.
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    if (value > 65535 || (value == 0 && portZero == PortZero::Refused))
        return false;
    port = uint16_t(value);
    return true;
}

// Letters, digits, '-' and '.', with a letter somewhere: the resolver would
// take "127.1" or "2130706433" as IPv4 addresses in short forms.
bool isHostName(std::string_view text)
{
    if (text.empty() || text.size() > 253 || text.front() == '-' || text.front() == '.')
        return false;
    bool letter = false;
    for (char c : text) {
        const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!isLetter && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
        letter = letter || isLetter;
    }
    return letter;
}

// The host's first IPv6 address, an IPv4 one mapped.
bool resolveHost(const std::string& host, in6_addr& out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    // A host with only IPv4 addresses then comes back in mapped form, so the result can be read as
    // a sockaddr_in6 either way.
    hints.ai_flags = AI_V4MAPPED;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    out = reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr;
    freeaddrinfo(found);
    return true;
}

bool parseHost(std::string_view host, bool bracketed, in6_addr& out, String& error)
{
    const std::string text(host);
    if (bracketed) {
        if (inet_pton(AF_INET6, text.c_str(), &out) != 1) {
            error = reason("not an IPv6 address:", host);
            return false;
        }
        return true;
    }
    in_addr v4{};
    // inet_pton takes only the full four-part form, so "127.1" falls through to isHostName, which
    // refuses it for having no letter.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memset(&out, 0, sizeof out);
        out.s6_addr[10] = 0xff;
        out.s6_addr[11] = 0xff;
        std::memcpy(&out.s6_addr[12], &v4, 4);
        return true;
    }
    if (!isHostName(host)) {
        error = reason("not an IPv4 address or a host name:", host);
        return false;
    }
    if (!resolveHost(text, out)) {
        error = reason("cannot resolve the host name", host);
        return false;
    }
    return true;
}

} // namespace

bool parseServiceAddress(std::string_view text, PortZero portZero, Net::SocketAddress& address, String& error)
{
    std::string_view host;
    std::string_view port;
    bool bracketed = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        // The length is tested before the character behind the bracket is read. In "[::1]:30322"
        // the bracket closes at 4, so the host is the 3 characters from 1 and the port starts at
        // 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = reason("expected [IPv6 address]:PORT, not", text);
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        bracketed = true;
    } else {
        // The last colon splits the text, so "::1:30322" gives the host "::1"; the colon left in
        // it leads to the hint about brackets.
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            error = reason("expected HOST:PORT, not", text);
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            error = reason("an IPv6 address goes in brackets ([::1]:30322), not", text);
            return false;
        }
    }
    uint16_t portNumber = 0;
    if (!parsePort(port, portZero, portNumber)) {
        error = reason(portZero == PortZero::Refused ? "the port must be 1 to 65535, not" : "the port must be 0 to 65535, not",
                       port);
        return false;
    }
    Net::SocketAddress parsed;
    if (!parseHost(host, bracketed, parsed.address.sin6_addr, error))
        return false;
    parsed.address.sin6_family = AF_INET6;
    parsed.address.sin6_port = htons(portNumber);
    // Tested on the resolved address, so a name that leads off this machine is refused as well.
    if (!parsed.isLoopback()) {
        error = reason("not a loopback address:", host);
        return false;
    }
    address = parsed;
    return true;
}

String hostText(const Net::SocketAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address.address.sin6_addr, text, sizeof text);
    return String(text);
}

String serviceAddressText(const Net::SocketAddress& address)
{
    char text[INET6_ADDRSTRLEN + 16];
    const String host = hostText(address);
    if (IN6_IS_ADDR_V4MAPPED(&address.address.sin6_addr))
        std::snprintf(text, sizeof text, "%s:%u", host.c_str() + 7, unsigned(address.port()));
    else
        std::snprintf(text, sizeof text, "[%s]:%u", host.c_str(), unsigned(address.port()));
    return String(text);
}

} // namespace LVR::Service
