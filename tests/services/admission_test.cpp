// The news server's admission on its own: the per-address limit (IPv4 whole, IPv6 by its /64),
// the waiting and total limits, the budgets of sessions and downloads, the client that
// X-Forwarded-For names behind a trusted proxy, and the refusals' log lines, a few seconds apart.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admission.h"

namespace qfu {
namespace {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

struct Fixture {
  explicit Fixture(NewsServerLimits limits, std::vector<std::string> trusted = {})
      : admission(std::make_shared<Admission>(
            limits, trusted, [this](const std::string& line) { lines.push_back(line); }, [this] { return now; })) {}
  std::optional<Admission::Ticket> open(const std::string& address) {
    return admission->admit_connection(ip::make_address(address));
  }
  std::uint64_t refused(AdmissionLimit limit) const { return admission->counts().refused[std::size_t(limit)]; }

  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> lines;
  std::shared_ptr<Admission> admission;
};

TEST(AdmissionTest, EachAddressHoldsAtMostItsShareAndAnIPv6SiteCountsAsOne) {
  NewsServerLimits limits;
  limits.max_connections_per_address = 2;
  Fixture f(limits);
  struct Step {
    const char* address;
    bool admitted;
  };
  const Step steps[] = {
      {"203.0.113.7", true},           {"203.0.113.7", true},
      {"203.0.113.7", false},          // at its limit
      {"::ffff:203.0.113.7", false},   // the same address, as an IPv6 socket sees it
      {"203.0.113.8", true},           // another address is still served
      {"2001:db8:1:2::1", true},       {"2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::9", false},      // the same /64
      {"2001:db8:1:3::1", true},       // the next /64
  };
  std::vector<Admission::Ticket> held;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.address);
    auto ticket = f.open(step.address);
    EXPECT_EQ(ticket.has_value(), step.admitted);
    if (ticket) held.push_back(std::move(*ticket));
  }
  EXPECT_EQ(f.refused(AdmissionLimit::per_address), 3u);
  EXPECT_EQ(f.admission->counts().waiting, held.size());
  held.erase(held.begin());  // one of 203.0.113.7's closes: its place is free again
  const auto again = f.open("203.0.113.7");
  EXPECT_TRUE(again.has_value());
  EXPECT_FALSE(f.open("203.0.113.7").has_value());
}

TEST(AdmissionTest, WaitingAndAllConnectionsHaveTheirLimitsAndSessionsAndDownloadsTheirBudgets) {
  NewsServerLimits limits;
  limits.max_connections = 3;
  limits.max_waiting = 2;
  limits.max_sessions = 1;
  limits.max_downloads = 1;
  Fixture f(limits);
  auto a = f.open("192.0.2.1"), b = f.open("192.0.2.2");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(f.open("192.0.2.3")) << "two are waiting for their requests";
  EXPECT_EQ(f.refused(AdmissionLimit::waiting), 1u);

  EXPECT_EQ(a->admit_request(ConnectionKind::session, ""), std::nullopt);
  EXPECT_EQ(b->admit_request(ConnectionKind::session, ""), AdmissionLimit::sessions);
  EXPECT_EQ(b->admit_request(ConnectionKind::download, ""), std::nullopt) << "downloads have a budget of their own";
  auto c = f.open("192.0.2.3");
  ASSERT_TRUE(c);
  EXPECT_FALSE(f.open("192.0.2.4")) << "three are open";
  EXPECT_EQ(f.refused(AdmissionLimit::connections), 1u);
  EXPECT_EQ(c->admit_request(ConnectionKind::download, ""), AdmissionLimit::downloads);
  EXPECT_EQ(c->admit_request(ConnectionKind::session, ""), AdmissionLimit::sessions);
  EXPECT_EQ(c->admit_request(ConnectionKind::waiting, ""), std::nullopt) << "a short answer always";

  Admission::Counts counts = f.admission->counts();
  EXPECT_EQ(counts.waiting, 1u);
  EXPECT_EQ(counts.sessions, 1u);
  EXPECT_EQ(counts.downloads, 1u);
  EXPECT_EQ(counts.refused[std::size_t(AdmissionLimit::sessions)], 2u);
  EXPECT_EQ(counts.refused[std::size_t(AdmissionLimit::downloads)], 1u);

  a.reset();  // the session ends: its budget has room again
  EXPECT_EQ(c->admit_request(ConnectionKind::session, ""), std::nullopt);
  b.reset();
  c.reset();
  counts = f.admission->counts();
  EXPECT_EQ(counts.waiting + counts.sessions + counts.downloads, 0u);
  EXPECT_TRUE(f.open("192.0.2.1") && f.open("192.0.2.1"));
}

TEST(AdmissionTest, XForwardedForNamesTheClientOnlyFromATrustedProxyAndItsRightmostOtherEntryCounts) {
  const std::vector<ip::address> trusted{ip::make_address("10.0.0.1"), ip::make_address("10.0.0.2")};
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* client;
  };
  const Case cases[] = {
      {"10.0.0.1", "203.0.113.7", "203.0.113.7"},
      {"10.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"},  // what the client wrote lies left
      {"10.0.0.1", "203.0.113.7, 10.0.0.2", "203.0.113.7"},      // through two proxies of ours
      {"10.0.0.1", "192.0.2.1, 198.51.100.1, 203.0.113.7, 10.0.0.2", "203.0.113.7"},
      {"10.0.0.1", " 203.0.113.7:4711 , ", "203.0.113.7"},
      {"::ffff:10.0.0.1", "[2001:db8::5]:443", "2001:db8::5"},
      {"10.0.0.1", "unknown, 203.0.113.7", "203.0.113.7"},
      {"10.0.0.1", "203.0.113.7, unknown", "10.0.0.1"},          // no proxy of ours wrote that
      {"10.0.0.1", "10.0.0.2", "10.0.0.2"},                      // only proxies: the leftmost
      {"10.0.0.1", "", "10.0.0.1"},
      {"192.0.2.9", "203.0.113.7", "192.0.2.9"},                 // not a proxy of ours: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " forwarding " + c.forwarded);
    EXPECT_EQ(forwarded_client(ip::make_address(c.peer), c.forwarded, trusted), ip::make_address(c.client));
  }

  // Behind the proxy the limit counts the forwarded clients, never the proxy's own connections.
  NewsServerLimits limits;
  limits.max_connections_per_address = 1;
  Fixture f(limits, {"10.0.0.1"});
  std::vector<Admission::Ticket> proxy;
  for (int i = 0; i < 4; ++i) proxy.push_back(*f.open("10.0.0.1"));
  EXPECT_EQ(proxy[0].admit_request(ConnectionKind::session, "203.0.113.7"), std::nullopt);
  EXPECT_EQ(proxy[0].client(), ip::make_address("203.0.113.7"));
  EXPECT_EQ(proxy[1].admit_request(ConnectionKind::session, "203.0.113.7"), AdmissionLimit::per_address);
  EXPECT_EQ(proxy[1].admit_request(ConnectionKind::session, "203.0.113.8, 203.0.113.7"), AdmissionLimit::per_address)
      << "what the client wrote itself, left of the proxy's entry, does not count";
  EXPECT_EQ(proxy[1].client(), ip::make_address("10.0.0.1")) << "a refused request counts for no client";
  EXPECT_EQ(proxy[2].admit_request(ConnectionKind::session, "203.0.113.7, 203.0.113.8"), std::nullopt);
  EXPECT_EQ(proxy[3].admit_request(ConnectionKind::session, ""), std::nullopt) << "the proxy's own request";
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0], "refused a connection from 203.0.113.7: --max-connections-per-address 1 reached");

  // A client that connects itself still counts by its address, whatever it writes.
  auto direct = f.open("203.0.113.8");
  EXPECT_FALSE(direct) << "203.0.113.8 holds a connection through the proxy";
  auto other = f.open("198.51.100.1");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->admit_request(ConnectionKind::session, "203.0.113.99"), std::nullopt);
  EXPECT_EQ(other->client(), ip::make_address("198.51.100.1"));
}

TEST(AdmissionTest, RefusalsAreLoggedAtMostOncePerLimitEveryFewSecondsWithHowManyWereNotLogged) {
  NewsServerLimits limits;
  limits.max_connections_per_address = 1;
  limits.max_sessions = 0;
  Fixture f(limits);
  auto held = f.open("203.0.113.7");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.open("203.0.113.7"));
  f.now += kRefusalLogInterval - 1ms;
  EXPECT_FALSE(f.open("203.0.113.7"));
  EXPECT_EQ(held->admit_request(ConnectionKind::session, ""), AdmissionLimit::sessions) << "another limit: a line";
  f.now += 1ms;
  EXPECT_FALSE(f.open("203.0.113.7"));
  EXPECT_EQ(held->admit_request(ConnectionKind::session, ""), AdmissionLimit::sessions);
  f.now += kRefusalLogInterval;
  EXPECT_FALSE(f.open("203.0.113.7"));
  const std::vector<std::string> expected{
      "refused a connection from 203.0.113.7: --max-connections-per-address 1 reached",
      "refused a WebSocket session for 203.0.113.7: --max-sessions 0 reached",
      "refused a connection from 203.0.113.7: --max-connections-per-address 1 reached; 3 more refused by it since "
      "the last such line",
      "refused a connection from 203.0.113.7: --max-connections-per-address 1 reached",
  };
  EXPECT_EQ(f.lines, expected);
  EXPECT_EQ(f.refused(AdmissionLimit::per_address), 6u);
  EXPECT_EQ(f.refused(AdmissionLimit::sessions), 2u);

  Fixture v6(limits);
  auto site = v6.open("2001:db8:1:2::1");
  EXPECT_FALSE(v6.open("2001:db8:1:2::2"));
  EXPECT_EQ(v6.lines, std::vector<std::string>{"refused a connection from 2001:db8:1:2::/64: "
                                               "--max-connections-per-address 1 reached"});
}

}  // namespace
}  // namespace qfu
