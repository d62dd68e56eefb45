// An RFC 2217 line that comes back after a hang-up greets the server and waits for its answer
// to the Com Port Control Option before anything else, as at the first access: a strict
// server takes no subnegotiation of an option before it has agreed to it. The server here is
// the test's own: it records what arrives before it answers, answers (or not), and records
// what follows.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "pc/host/lines/linux/rfc2217_line.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kDont = 254;
constexpr std::uint8_t kComPort = 44;
constexpr pc::machine::Nanos kSecond = 1000000000;

// A line host of the test's own: the clock is the test's, the UART takes every character.
struct TestHost final : pc::machine::LineHost {
  pc::machine::Nanos t = 0;
  pc::machine::LineFormat f{9600, 8, 'N', 1};
  pc::machine::Nanos now() const override { return t; }
  void receive(std::uint8_t, std::uint8_t) override {}
  bool receiver_ready() const override { return true; }
  pc::machine::LineFormat format() const override { return f; }
  void reschedule() override {}
};

// What `fd` sends until it has been quiet for `quiet_ms`, or has closed.
Bytes read_for(int fd, int quiet_ms) {
  Bytes got;
  struct pollfd p = {fd, POLLIN, 0};
  std::uint8_t buf[256];
  ssize_t k;
  for (int i = 0; i < 200 && poll(&p, 1, quiet_ms) > 0 && (k = read(fd, buf, sizeof buf)) > 0; ++i)
    got.insert(got.end(), buf, buf + k);
  return got;
}

// The client's stream cut into what it says: a data byte {b}, a negotiation {verb, option}, a
// subnegotiation {kSb, option, its bytes...}.
std::vector<Bytes> said_in(const Bytes& s) {
  std::vector<Bytes> items;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != kIac) {
      items.push_back({s[i]});
      continue;
    }
    if (++i == s.size())
      break;
    if (s[i] == kIac) {
      items.push_back({kIac});
    } else if (s[i] >= kWill && s[i] <= kDont && i + 1 < s.size()) {
      items.push_back({s[i], s[i + 1]});
      ++i;
    } else if (s[i] == kSb) {
      Bytes sb = {kSb};
      for (++i; i + 1 < s.size() && !(s[i] == kIac && s[i + 1] == kSe); ++i) {
        sb.push_back(s[i]);
        if (s[i] == kIac)
          ++i;  // a doubled IAC inside
      }
      ++i;
      items.push_back(sb);
    } else {
      items.push_back({kIac, s[i]});
    }
  }
  return items;
}

bool negotiation(const Bytes& item) {
  return item.size() == 2 && item[0] >= kWill && item[0] <= kDont;
}

std::vector<Bytes> without_negotiation(const std::vector<Bytes>& items) {
  std::vector<Bytes> rest;
  for (const Bytes& i : items) {
    if (!negotiation(i))
      rest.push_back(i);
  }
  return rest;
}

struct Answer {
  const char* name;
  Bytes answer;  // to the reconnect's greeting; none: the server stays silent
  bool breaks_needed;
  std::vector<Bytes> after;  // what follows the answer, negotiation aside
  const char* said;          // the line's last words on standard error
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << a.name;
}

class AnRfc2217Reconnect : public ::testing::TestWithParam<Answer> {};

// Kept while away: A, B, a break, C, the break's end, D. The server is told nothing before
// its answer but the greeting; after DO it gets the masks, the format, the state the first
// kept character was sent in, then the kept characters with the break in its place.
TEST_P(AnRfc2217Reconnect, SendsNothingOfTheOptionBeforeTheServerAnswers) {
  const Answer& c = GetParam();
  int listener = -1, port = 0;
  ASSERT_NO_FATAL_FAILURE(listen_on_loopback(2, &listener, &port));
  TestHost host;
  pc::host::Rfc2217Line rfc2217("QUARN_COM1", "127.0.0.1:" + std::to_string(port));
  pc::host::DeviceLine& line = rfc2217;
  line.attach(&host);
  int far = -1;
  std::thread first([&] {
    far = accept_within(listener);
    const std::uint8_t agreed[] = {kIac, kDo, kComPort};
    if (far >= 0) {
      EXPECT_EQ(write(far, agreed, sizeof agreed), 3);
    }
  });
  std::string error;
  bool opened = line.open_at_first_access(c.breaks_needed, &error);
  first.join();
  ASSERT_TRUE(opened) << error;
  ASSERT_GE(far, 0);
  line.on_modem(host.t, true, true);
  read_for(far, 200);

  testing::internal::CaptureStderr();
  close(far);
  struct pollfd p = {line.poll_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  line.on_ready(host.t, p.revents);
  ASSERT_EQ(line.poll_fd(), -1) << "lost";
  line.on_byte(host.t, 'A');
  line.on_byte(host.t, 'B');
  line.on_break(host.t, true);
  line.on_byte(host.t, 'C');
  line.on_break(host.t, false);
  line.on_byte(host.t, 'D');

  host.t += 2 * kSecond;
  Bytes before, after;
  std::atomic<bool> asked{false}, served{false};
  std::thread server([&] {
    int s = accept_within(listener);
    if (s >= 0) {
      before = read_for(s, 300);
      if (!c.answer.empty()) {
        EXPECT_EQ(write(s, c.answer.data(), c.answer.size()),
                  static_cast<ssize_t>(c.answer.size()));
      }
      asked = true;
      // Until all that is due has come, or the line has closed: a slow machine's replay may
      // pause.
      for (int i = 0; i < 100; ++i) {
        Bytes more = read_for(s, 100);
        after.insert(after.end(), more.begin(), more.end());
        if (without_negotiation(said_in(after)).size() >= c.after.size() && !c.after.empty())
          break;
        char probe;
        if (more.empty() && recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
          break;  // closed
      }
      Bytes extra = read_for(s, 100);  // nothing more is due
      after.insert(after.end(), extra.begin(), extra.end());
      close(s);
    }
    served = true;
  });
  line.on_time(host.t);
  bool timed_out = false;
  for (int i = 0; i < 1000 && !served; ++i) {
    if (asked && c.answer.empty() && !timed_out) {
      // The time the first access allows for an answer passes.
      timed_out = true;
      host.t += 3 * kSecond + 1;
      line.on_time(host.t);
    }
    struct pollfd q = {line.poll_fd(), line.poll_events(), 0};
    if (q.fd < 0 || q.events == 0) {
      usleep(10000);
      continue;
    }
    if (poll(&q, 1, 10) > 0)
      line.on_ready(host.t, q.revents);
  }
  server.join();
  std::string err = testing::internal::GetCapturedStderr();

  for (const Bytes& item : said_in(before))
    EXPECT_TRUE(negotiation(item)) << "sent before the server's answer";
  EXPECT_EQ(without_negotiation(said_in(after)), c.after);
  const std::string line_name = "QUARN_COM1: rfc2217://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(err.find("\n" + line_name + c.said), std::string::npos) << err;
  close(listener);
}

Bytes control(std::uint8_t value) {
  return {kSb, kComPort, 5, value};
}

const Bytes kMasks[] = {{kSb, kComPort, 10, 0x1C}, {kSb, kComPort, 11, 0xF0}};
const Bytes kFormat[] = {{kSb, kComPort, 1, 0, 0, 0x25, 0x80},
                         {kSb, kComPort, 2, 8},
                         {kSb, kComPort, 3, 1},
                         {kSb, kComPort, 4, 1}};

const char kRefusedWords[] =
    " refuses the Com Port Control Option, so it cannot send a break; make it an RFC 2217 "
    "port (ser2net: accepter telnet(rfc2217),tcp,PORT), or run with -b; trying again once a "
    "second\n";

INSTANTIATE_TEST_SUITE_P(
    NetLines, AnRfc2217Reconnect,
    ::testing::Values(
        Answer{"accepted",
               {kIac, kDo, kComPort},
               true,
               {kMasks[0],
                kMasks[1],
                kFormat[0],
                kFormat[1],
                kFormat[2],
                kFormat[3],
                control(8),
                control(11),
                control(6),
                {'A'},
                {'B'},
                control(5),
                {'C'},
                control(6),
                {'D'}},
               " is back\n"},
        // Without the option the port keeps the server's settings and the characters go.
        Answer{
            "refused", {kIac, kDont, kComPort}, false, {{'A'}, {'B'}, {'C'}, {'D'}}, " is back\n"},
        // What cannot carry the breaks fails the reconnect, as it fails the first access.
        Answer{"refused_while_breaks_needed", {kIac, kDont, kComPort}, true, {}, kRefusedWords},
        Answer{"unanswered",
               {},
               true,
               {},
               " does not answer the Telnet negotiation (not a Telnet port?); trying again once "
               "a second\n"}),
    [](const ::testing::TestParamInfo<Answer>& i) { return i.param.name; });

}  // namespace
