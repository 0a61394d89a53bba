#include "dashboard/access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "dashboard/span.h"

namespace fwu::dashboard {
namespace {

TEST(ListenTest, AddressesAndFaults) {
  struct Row {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
    const char* fault;
  };
  const Row rows[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, ""},
      {"[::1]:0", "::1", 0, ""},
      {"0.0.0.0:65535", "0.0.0.0", 65535, ""},
      {"8080", nullptr, 0, "write HOST:PORT"},
      {"::1:8080", nullptr, 0, "IPv6 address goes in brackets"},
      {"127.0.0.1:65536", nullptr, 0, "from 0 to 65535"},
      {"127.0.0.1:-1", nullptr, 0, "from 0 to 65535"},
      {"127.0.0.1:", nullptr, 0, "from 0 to 65535"},
      {":8080", nullptr, 0, "name the address"},
  };
  for (const Row& row : rows) {
    ListenAddress address;
    std::string error;
    EXPECT_EQ(ParseListen(row.text, address, error), row.host != nullptr) << row.text;
    if (row.host != nullptr) {
      EXPECT_EQ(address.host, row.host) << row.text;
      EXPECT_EQ(address.port, row.port) << row.text;
    } else {
      EXPECT_NE(error.find(std::string("--listen '") + row.text + "'"), std::string::npos) << error;
      EXPECT_NE(error.find(row.fault), std::string::npos) << error;
    }
  }
}

TEST(ListenTest, OnlyThisMachineIsLoopback) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(IsLoopback(host)) << host;
  }
  for (const char* host : {"0.0.0.0", "10.0.0.5", "127.0.0", "127.0.0.1.5", "127.0.0.256", "128.0.0.1", "::", "",
                           "localhost.example.com", "127.0.0.1x"}) {
    EXPECT_FALSE(IsLoopback(host)) << host;
  }
  for (const char* header : {"127.0.0.1:8080", "localhost:8080", "[::1]:8080", "localhost"}) {
    EXPECT_TRUE(HostIsLoopback(header)) << header;
  }
  for (const char* header : {"evil.example:8080", "", "[::1", "10.0.0.5:8080"}) {
    EXPECT_FALSE(HostIsLoopback(header)) << header;
  }
}

TEST(TokenTest, FileAndHeader) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "fwu-dashboard-token-test";
  struct Row {
    const char* content;
    const char* token;  // nullptr: refused
  };
  const Row rows[] = {{"  0123456789abcdef  \r\nsecond line\n", "0123456789abcdef"},
                      {"0123456789abcde\n", nullptr},
                      {"", nullptr},
                      {"\n0123456789abcdef\n", nullptr}};
  for (const Row& row : rows) {
    std::ofstream(file, std::ios::binary) << row.content;
    std::string token;
    std::string error;
    EXPECT_EQ(ReadTokenFile(file.string(), token, error), row.token != nullptr) << row.content;
    EXPECT_EQ(token, row.token == nullptr ? "" : row.token);
    EXPECT_EQ(error.empty(), row.token != nullptr) << error;
  }
  std::filesystem::remove(file);
  std::string token;
  std::string error;
  EXPECT_FALSE(ReadTokenFile(file.string(), token, error));
  EXPECT_NE(error.find("--token-file"), std::string::npos);

  const std::string good = "0123456789abcdef";
  EXPECT_TRUE(CarriesToken("Bearer 0123456789abcdef", good));
  for (const char* header : {"", "Bearer ", "Bearer 0123456789abcde", "Bearer 0123456789abcdefg", "Basic abc",
                             "bearer 0123456789abcdef", "Bearer 0123456789abcdeF"}) {
    EXPECT_FALSE(CarriesToken(header, good)) << header;
  }
  EXPECT_FALSE(CarriesToken("Bearer ", ""));
}

TEST(SpanTest, StartsInUtc) {
  using namespace std::chrono;
  // 2025-03-04T13:05:09Z
  const system_clock::time_point now = sys_days{2025y / March / 4} + 13h + 5min + 9s;
  EXPECT_EQ(SpanStart("shift", now), "2025-03-04T05:05:09");
  EXPECT_EQ(SpanStart("today", now), "2025-03-04T00:00:00");
  EXPECT_EQ(SpanStart("week", now), "2025-02-25T13:05:09");
  EXPECT_EQ(SpanStart("month", now), std::nullopt);
  // Across midnight and a leap day.
  EXPECT_EQ(SpanStart("shift", sys_days{2024y / March / 1} + 2h), "2024-02-29T18:00:00");
}

}  // namespace
}  // namespace fwu::dashboard
