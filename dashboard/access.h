#pragma once

#include <string>
#include <string_view>

namespace fwu::dashboard {

// Where the dashboard listens: "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:8080"; port 0 takes any free one.
struct ListenAddress {
  std::string host;
  int port = 0;
};

// The address of a --listen value; false with what is wrong in it, naming the option.
bool ParseListen(const std::string& text, ListenAddress& address, std::string& error);

// Whether only this machine can reach the address (127.0.0.0/8, ::1, localhost).
bool IsLoopback(std::string_view host);

// The token of a --token-file: its first line without surrounding blanks. False with what is wrong (the file
// cannot be read, holds no token, or one too short to keep a guesser out).
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error);

// Whether an Authorization header carries the token ("Bearer TOKEN"); compared in a time that does not depend on
// where the first difference is.
bool CarriesToken(std::string_view authorization, std::string_view token);

// Whether a request's Host header names this machine: without a token, a page of another site that a name
// pointing at 127.0.0.1 brought here (DNS rebinding) must not read the line's data.
bool HostIsLoopback(std::string_view hostHeader);

}  // namespace fwu::dashboard
