// The kinds of line a choice can name: a plugged-in kind gets what follows its prefix, the
// generic kinds and the device path stay, and an unknown choice lists every kind.
#include "pc/host/lines/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/host/lines/linux/tty_line.h"
#include "pc/machine/scripted_peer.h"

namespace {

// Written by make_probe and read by the test body. They outlive a single test, so each
// parameterized run resets both before it calls select_line.
std::string seen_variable;
std::string seen_address;

// Records its arguments before it decides, so a refused choice still shows what address it was
// given. The refusal text carries the variable name, and the table expects it to reach the caller
// unchanged.
std::unique_ptr<pc::machine::LinePeer> make_probe(const std::string& variable,
                                                  const std::string& address, std::string* error) {
  seen_variable = variable;
  seen_address = address;
  if (address == "broken") {
    *error = variable + ": probe broken";
    return nullptr;
  }
  return std::make_unique<pc::machine::ScriptedPeer>();
}

// At namespace scope, so the kind is registered before main starts the tests. Its third text is
// what the list of known kinds shows for it in the "prober" row.
const pc::host::LineKindRegistrar probe_kind({"probe:", "probe", make_probe, "probe, probe:WHAT",
                                              nullptr});

struct Case {
  const char* name;
  const char* choice;
  bool built;
  // An empty string is different from null: "probe" and "probe:" both reach the factory, with
  // nothing as the address.
  const char* address;  // what the probe was given; null: the probe was not asked
  const char* error;
};

// For "probe:left" the factory gets "left". The '+80' row matters because strtol and its like
// accept a leading plus sign.
const Case kCases[] = {
    {"PrefixGivesTheRest", "probe:left", true, "left", ""},
    {"BareNameGivesNothing", "probe", true, "", ""},
    {"EmptyRestIsAnAddressToo", "probe:", true, "", ""},
    {"FactoryRefusalIsTheError", "probe:broken", false, "broken", "QUARN_COM2: probe broken"},
    {"NamePrefixAloneIsNotTheKind", "prober", false, nullptr,
     "QUARN_COM2: cannot open 'prober' (known: none, probe, probe:WHAT, tcp:HOST:PORT, "
     "rfc2217://HOST:PORT, socket://HOST:PORT, a device path)"},
    {"NoneIsNothing", "none", true, nullptr, ""},
    {"Rfc2217WantsHostAndPort", "rfc2217://localhost", false, nullptr,
     "QUARN_COM2: rfc2217:// wants HOST:PORT, not 'localhost'"},
    {"SocketTakesNoUrlOptions", "socket://localhost:2000?timeout=3", false, nullptr,
     "QUARN_COM2: socket:// wants HOST:PORT, not 'localhost:2000?timeout=3'"},
    {"PortAbove65535IsRefused", "tcp:127.0.0.1:99999", false, nullptr,
     "QUARN_COM2: tcp:127.0.0.1:99999: '99999' is not a port (1 to 65535)"},
    {"PortZeroIsRefused", "rfc2217://localhost:0", false, nullptr,
     "QUARN_COM2: rfc2217://localhost:0: '0' is not a port (1 to 65535)"},
    {"PortNameIsRefused", "socket://localhost:telnet", false, nullptr,
     "QUARN_COM2: socket://localhost:telnet: 'telnet' is not a port (1 to 65535)"},
    {"SignedPortIsRefused", "tcp:[::1]:+80", false, nullptr,
     "QUARN_COM2: tcp:[::1]:+80: '+80' is not a port (1 to 65535)"},
};

class Registry : public ::testing::TestWithParam<Case> {};

TEST_P(Registry, BuildsWhatTheChoiceNames) {
  const Case& c = GetParam();
  seen_variable.clear();
  // A marker rather than an empty string, since an empty address is a valid result and would look
  // the same as a factory that was never called.
  seen_address = "(not asked)";
  std::unique_ptr<pc::machine::LinePeer> peer;
  std::string error;
  EXPECT_EQ(pc::host::select_line(2, c.choice, &peer, &error), c.built);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(seen_address, c.address ? c.address : "(not asked)");
  if (c.address) {
    EXPECT_EQ(seen_variable, "QUARN_COM2");
  }
  // Holds while every row that builds, except "none", names the probe; a row that builds another
  // kind needs this condition changed. A refused row passes through the cast as null.
  bool plugged = c.built && std::string(c.choice) != "none";
  EXPECT_EQ(dynamic_cast<pc::machine::ScriptedPeer*>(peer.get()) != nullptr, plugged);
}

// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Choices, Registry, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Registry, UnsetChoiceIsTheDefaultDevice) {
  std::unique_ptr<pc::machine::LinePeer> peer;
  std::string error;
  // Null means no choice was made, unlike "none", which is itself a choice.
  ASSERT_TRUE(pc::host::select_line(1, nullptr, &peer, &error));
  EXPECT_NE(dynamic_cast<pc::host::TtyLine*>(peer.get()), nullptr);
}

}  // namespace
