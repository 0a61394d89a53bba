/*
 * Checks the dashboard's access settings and requests: it splits and validates a --listen value,
 * tells whether a host is loopback, reads a token from a file's first line, compares a Bearer
 * header with the token and reduces a Host header to its host for the loopback test. IsDecimal and
 * Trimmed are shared helpers, and HostIsLoopback passes its host to IsLoopback.
 */
#include "dashboard/access.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace fwu::dashboard {

namespace {

// A token an attacker could guess in a night of tries is no token: 16 characters of a password generator's
// output or of `openssl rand -hex 16` are far beyond that.
constexpr std::size_t kShortestToken = 16;
constexpr int kLargestPort = 65535;

bool IsDecimal(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  // Length runs from the first to the last non-blank: " ab\n" gives first 1 and last 2, so "ab".
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

bool ParseListen(const std::string& text, ListenAddress& address, std::string& error) {
  const std::string said = "--listen '" + text + "': ";
  // The last colon splits host from port, so "[::1]:8080" gives host "[::1]" and port "8080".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    error = said + "write HOST:PORT, as 127.0.0.1:8080, [::1]:8080 or 0.0.0.0:8080";
    return false;
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    error = said + "an IPv6 address goes in brackets, as [::1]:8080";
    return false;
  }
  int number = -1;
  // IsDecimal rejects signs, blanks and an empty port; the five-digit limit comes before parsing,
  // and "99999" parses but fails the 65535 bound.
  if (!IsDecimal(port) || port.size() > 5 ||
      std::from_chars(port.data(), port.data() + port.size(), number).ec != std::errc() || number > kLargestPort) {
    error = said + "the port must be a number from 0 to 65535";
    return false;
  }
  // The port is checked first, so ":x" reports the port, not the missing host.
  if (host.empty()) {
    error = said + "name the address to listen on before the port (127.0.0.1 for this machine only)";
    return false;
  }
  address = {host, number};
  return true;
}

bool IsLoopback(std::string_view host) {
  // Of IPv6 forms, only the literal "::1" is accepted.
  if (host == "localhost" || host == "::1") {
    return true;
  }
  // 127.0.0.0/8, written as four decimal parts.
  int parts = 0;
  std::string_view rest = host;
  bool first127 = false;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    int value = -1;
    if (!IsDecimal(part) || part.size() > 3 ||
        std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc() || value > 255) {
      return false;
    }
    // Only the first part decides first127; later parts just need to be 0 to 255.
    first127 = parts == 0 ? value == 127 : first127;
    ++parts;
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  // "127.1" has two parts and fails; "127..0.1" fails earlier because its empty part is not
  // decimal.
  return parts == 4 && first127;
}

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  // Only the first line is read; a "\r" kept by binary mode is removed by Trimmed.
  if (!file || !std::getline(file, line)) {
    error = "--token-file '" + path + "': cannot be read, or is empty";
    return false;
  }
  const std::string_view trimmed = Trimmed(line);
  if (trimmed.size() < kShortestToken) {
    error = "--token-file '" + path + "': its first line must hold a token of at least " +
            std::to_string(kShortestToken) + " characters (as 'openssl rand -hex 16' writes one)";
    return false;
  }
  token = trimmed;
  return true;
}

bool CarriesToken(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  if (token.empty() || !authorization.starts_with(kScheme)) {
    return false;
  }
  const std::string_view given = Trimmed(authorization.substr(kScheme.size()));
  // The loop always runs over the token's length, comparing missing given bytes with 0, so a
  // shorter or longer header still takes the same time and fails by the size check.
  unsigned difference = given.size() == token.size() ? 0U : 1U;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(token[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
  }
  return difference == 0;
}

bool HostIsLoopback(std::string_view hostHeader) {
  std::string_view host = hostHeader;
  // "[::1]:8080" yields "::1"; without a closing ']' the host is empty and is not loopback.
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') == std::string_view::npos ? 0 : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return IsLoopback(host);
}

}  // namespace fwu::dashboard
