#include "options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;

using Args = std::vector<std::string>;

// The program's seven options, as the program declares them; the two
// environment-supplied defaults are parameters.
struct ProgramOptions {
  settings config;
  optionSet set;

  explicit ProgramOptions(const char* tokenDefault = nullptr, const char* chatDefault = nullptr) {
    environmentDefaults environment;
    environment.Token = tokenDefault;
    environment.ChatID = chatDefault;
    Result<void> r = declareOptions(set, config, environment);
    EXPECT_TRUE(r.has_value()) << r.error().Text;
  }
};

TEST(optionSet, DeclaringSetsDefaults) {
  ProgramOptions o("tok", "42");
  EXPECT_EQ(o.config.APIToken, "tok");
  EXPECT_EQ(o.config.chatID, "42");
  EXPECT_EQ(o.config.State, "/tmp/vandrel-sent.json");
  EXPECT_EQ(o.config.Frequency, 5min);
  EXPECT_FALSE(o.config.Once);
  EXPECT_FALSE(o.config.DryRun);
  EXPECT_EQ(o.config.AlertAfter, 6);
}

TEST(optionSet, ParsesValues) {
  ProgramOptions o;
  auto rest = o.set.parse({"-api-token", "tok", "--chat-id=-100", "-state=", "--frequency", "-1m",
                           "-once", "--dry-run=true", "http://127.0.0.1/a", "http://127.0.0.1/b"});
  ASSERT_TRUE(rest.has_value()) << rest.error().Line;
  EXPECT_EQ(*rest, (Args{"http://127.0.0.1/a", "http://127.0.0.1/b"}));
  EXPECT_EQ(o.config.APIToken, "tok");
  EXPECT_EQ(o.config.chatID, "-100");
  EXPECT_EQ(o.config.State, "");
  EXPECT_EQ(o.config.Frequency, -1min);
  EXPECT_TRUE(o.config.Once);
  EXPECT_TRUE(o.config.DryRun);
}

TEST(optionSet, TextValueIsTakenWhateverItBeginsWith) {
  const std::string values[] = {"--", "-", "-once", "--state=x", "", "-h"};
  for (const auto& value : values) {
    ProgramOptions o;
    auto rest = o.set.parse({"-state", value, "u"});
    ASSERT_TRUE(rest.has_value()) << value << ": " << rest.error().Line;
    EXPECT_EQ(o.config.State, value);
    EXPECT_FALSE(o.config.Once);
    EXPECT_EQ(*rest, Args{"u"});
  }
}

TEST(optionSet, BoolValues) {
  struct Case {
    std::string arg;
    bool initial;
    bool expected;
  };
  const Case cases[] = {
      {"-once", false, true},       {"-once=1", false, true},      {"-once=t", false, true},
      {"-once=T", false, true},     {"-once=TRUE", false, true},   {"-once=true", false, true},
      {"-once=True", false, true},  {"-once=0", true, false},      {"-once=f", true, false},
      {"-once=F", true, false},     {"-once=FALSE", true, false},  {"-once=false", true, false},
      {"-once=False", true, false}, {"--once=false", true, false},
  };
  for (const auto& c : cases) {
    ProgramOptions o;
    // An earlier occurrence gives the starting value; the last one wins.
    auto rest = o.set.parse({c.initial ? "-once" : "-once=false", c.arg, "u"});
    ASSERT_TRUE(rest.has_value()) << c.arg << ": " << rest.error().Line;
    EXPECT_EQ(o.config.Once, c.expected) << c.arg;
  }
}

TEST(optionSet, WhereOptionsStop) {
  struct Case {
    Args args;
    Args rest;
    bool once;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{"-once"}, {}, true},
      {{"u"}, {"u"}, false},
      // an on/off option never takes the next argument: "false" is an address
      {{"-once", "false", "u"}, {"false", "u"}, true},
      // an option after the first address is an address
      {{"u", "-once"}, {"u", "-once"}, false},
      {{"-once=false", "u", "-once", "-x"}, {"u", "-once", "-x"}, false},
      // "--" stops and is dropped, even when nothing follows
      {{"--"}, {}, false},
      {{"--", "-once"}, {"-once"}, false},
      {{"-once", "--", "--", "u"}, {"--", "u"}, true},
      {{"--", "-x"}, {"-x"}, false},
      // "-" alone stops and is kept
      {{"-"}, {"-"}, false},
      {{"-", "-once"}, {"-", "-once"}, false},
      {{"-once", "-", "u"}, {"-", "u"}, true},
      // an empty argument does not begin with '-'
      {{"", "-once"}, {"", "-once"}, false},
  };
  for (const auto& c : cases) {
    ProgramOptions o;
    auto rest = o.set.parse(c.args);
    ASSERT_TRUE(rest.has_value()) << testing::PrintToString(c.args) << ": " << rest.error().Line;
    EXPECT_EQ(*rest, c.rest) << testing::PrintToString(c.args);
    EXPECT_EQ(o.config.Once, c.once) << testing::PrintToString(c.args);
  }
}

TEST(optionSet, LastValueWins) {
  ProgramOptions o;
  auto rest = o.set.parse({"-state", "a", "--state=b", "-frequency=1h", "-frequency", "90s", "u"});
  ASSERT_TRUE(rest.has_value()) << rest.error().Line;
  EXPECT_EQ(o.config.State, "b");
  EXPECT_EQ(o.config.Frequency, 90s);
}

TEST(optionSet, IntervalValues) {
  struct Case {
    Args args;
    std::chrono::nanoseconds expected;
  };
  const Case cases[] = {
      {{"-frequency", "0"}, 0ns},
      {{"-frequency=-0"}, 0ns},
      {{"-frequency", "-1m"}, -1min},
      {{"--frequency=1.5h"}, 1h + 30min},
      {{"-frequency", "2h45m"}, 2h + 45min},
  };
  for (const auto& c : cases) {
    ProgramOptions o;
    auto rest = o.set.parse(c.args);
    ASSERT_TRUE(rest.has_value()) << testing::PrintToString(c.args) << ": " << rest.error().Line;
    EXPECT_EQ(o.config.Frequency, c.expected) << testing::PrintToString(c.args);
    EXPECT_TRUE(rest->empty());
  }
}

TEST(optionSet, IntegerValues) {
  struct Case {
    Args args;
    int64_t expected;
  };
  const Case cases[] = {
      {{"-alert-after", "0"}, 0},
      {{"--alert-after=1"}, 1},
      {{"-alert-after", "9223372036854775807"}, INT64_MAX},
      {{"-alert-after=3", "-alert-after", "12"}, 12},
  };
  for (const auto& c : cases) {
    ProgramOptions o;
    auto rest = o.set.parse(c.args);
    ASSERT_TRUE(rest.has_value()) << testing::PrintToString(c.args) << ": " << rest.error().Line;
    EXPECT_EQ(o.config.AlertAfter, c.expected) << testing::PrintToString(c.args);
  }
}

TEST(optionSet, ErrorLines) {
  struct Case {
    Args args;
    std::string line;
  };
  const Case cases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"--verbose=1", "u"}, "flag provided but not defined: -verbose"},
      {{"-once", "-Once"}, "flag provided but not defined: -Once"},
      {{"-frequency"}, "flag needs an argument: -frequency"},
      {{"--state"}, "flag needs an argument: -state"},
      {{"-once", "-chat-id"}, "flag needs an argument: -chat-id"},
      {{"-frequency", "5", "u"}, R"(invalid value "5" for flag -frequency: parse error)"},
      {{"-frequency="}, R"(invalid value "" for flag -frequency: parse error)"},
      {{"--frequency=1.h2"}, R"(invalid value "1.h2" for flag -frequency: parse error)"},
      {{"-frequency", "9223372036854775808ns"},
       R"(invalid value "9223372036854775808ns" for flag -frequency: parse error)"},
      {{"-frequency", "1\tm"}, R"(invalid value "1\tm" for flag -frequency: parse error)"},
      // an integer is plain decimal: no sign, no base, no leading zero, no overflow
      {{"-alert-after", "-1", "u"}, R"(invalid value "-1" for flag -alert-after: parse error)"},
      {{"-alert-after=+3"}, R"(invalid value "+3" for flag -alert-after: parse error)"},
      {{"-alert-after", "six"}, R"(invalid value "six" for flag -alert-after: parse error)"},
      {{"-alert-after", "0x10"}, R"(invalid value "0x10" for flag -alert-after: parse error)"},
      {{"-alert-after", "010"}, R"(invalid value "010" for flag -alert-after: parse error)"},
      {{"-alert-after", "2.5"}, R"(invalid value "2.5" for flag -alert-after: parse error)"},
      {{"-alert-after", " 3"}, R"(invalid value " 3" for flag -alert-after: parse error)"},
      {{"-alert-after="}, R"(invalid value "" for flag -alert-after: parse error)"},
      {{"-alert-after", "9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -alert-after: parse error)"},
      {{"-alert-after"}, "flag needs an argument: -alert-after"},
      {{"-once=maybe"}, R"(invalid boolean value "maybe" for -once: parse error)"},
      {{"-once="}, R"(invalid boolean value "" for -once: parse error)"},
      {{"--dry-run=yes"}, R"(invalid boolean value "yes" for -dry-run: parse error)"},
      {{"-once=a\"b"}, R"(invalid boolean value "a\"b" for -once: parse error)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---once"}, "bad flag syntax: ---once"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"-once", "---"}, "bad flag syntax: ---"},
      // help, with one or two dashes and with any attached value
      {{"-h"}, ""},
      {{"-help"}, ""},
      {{"--h"}, ""},
      {{"--help", "u"}, ""},
      {{"-h=1"}, ""},
      {{"-once", "-help=x"}, ""},
  };
  for (const auto& c : cases) {
    ProgramOptions o;
    auto rest = o.set.parse(c.args);
    ASSERT_FALSE(rest.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(rest.error().Line, c.line) << testing::PrintToString(c.args);
  }
}

TEST(optionSet, DeclaredHelpOptionIsAnOrdinaryOption) {
  optionSet set;
  bool help = false;
  set.addBool("help", &help, false, "Show help");
  auto rest = set.parse({"--help", "u"});
  ASSERT_TRUE(rest.has_value()) << rest.error().Line;
  EXPECT_TRUE(help);
  EXPECT_EQ(*rest, Args{"u"});
  // an undeclared "h" still asks for help
  auto h = set.parse({"-h"});
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().Line, "");
}

TEST(optionSet, ListingOfTheProgramOptions) {
  ProgramOptions o;
  // The usage text's listing: all of it but the first line.
  const std::string usage = testsupport::usageText();
  const std::string expected = usage.substr(usage.find('\n') + 1);
  ASSERT_TRUE(expected.starts_with("  -alert-after int\n")) << usage;
  EXPECT_EQ(o.set.listing(), expected);
}

// The message options' environment defaults are read as the options read
// their values; a value that does not read names its variable, and every
// option is still declared, so that the usage text lists them all.
TEST(optionSet, MessageOptionsFromTheEnvironment) {
  struct Case {
    const char *threadID, *silent, *noPreview;
    int64_t wantThread;
    bool wantSilent, wantNoPreview;
    std::string error;  // "" when the values read
  } cases[] = {
      {nullptr, nullptr, nullptr, 0, false, false, ""},
      {"", "", "", 0, false, false, ""},
      {"17", "1", "true", 17, true, true, ""},
      {"0", "f", "False", 0, false, false, ""},
      {"-5", nullptr, nullptr, 0, false, false,
       "invalid value \"-5\" for VANDREL_TELEGRAM_THREAD_ID: parse error"},
      {"017", nullptr, nullptr, 0, false, false,
       "invalid value \"017\" for VANDREL_TELEGRAM_THREAD_ID: parse error"},
      {nullptr, "yes", nullptr, 0, false, false,
       "invalid boolean value \"yes\" for VANDREL_TELEGRAM_SILENT: parse error"},
      {nullptr, nullptr, "on", 0, false, false,
       "invalid boolean value \"on\" for VANDREL_TELEGRAM_NO_PREVIEW: parse error"},
  };
  const std::string usage = testsupport::usageText();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threadID ? c.threadID : "-") + " " + (c.silent ? c.silent : "-") +
                 " " + (c.noPreview ? c.noPreview : "-"));
    settings config;
    optionSet set;
    environmentDefaults environment;
    environment.ThreadID = c.threadID;
    environment.Silent = c.silent;
    environment.NoPreview = c.noPreview;
    Result<void> r = declareOptions(set, config, environment);
    if (!c.error.empty()) {
      EXPECT_EQ(set.listing(), usage.substr(usage.find('\n') + 1));
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text, c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Text;
    EXPECT_EQ(config.ThreadID, c.wantThread);
    EXPECT_EQ(config.Silent, c.wantSilent);
    EXPECT_EQ(config.NoPreview, c.wantNoPreview);
    // An option on the command line wins over the environment.
    ASSERT_TRUE(set.parse({"-thread-id", "3", "-silent=false", "-no-preview=0", "u"}).has_value());
    EXPECT_EQ(config.ThreadID, 3);
    EXPECT_FALSE(config.Silent);
    EXPECT_FALSE(config.NoPreview);
  }
}

TEST(optionSet, ListingShowsDeclaredDefaultsOnly) {
  // Defaults as the environment might supply them: the token stays hidden,
  // the chat id is shown quoted.
  ProgramOptions o("123:secret", "-100\"7\"\t");
  auto rest = o.set.parse({"-api-token=other", "-chat-id", "9", "-state", "/x", "-frequency", "1s",
                           "-once", "-dry-run", "u"});
  ASSERT_TRUE(rest.has_value()) << rest.error().Line;
  std::string listing = o.set.listing();
  EXPECT_EQ(listing.find("secret"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("other"), std::string::npos) << listing;
  EXPECT_NE(listing.find("    \tTelegram Bot API token\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("    \tTelegram chat id where to send notification messages"
                         " (default \"-100\\\"7\\\"\\t\")\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find(" (default \"/tmp/vandrel-sent.json\")\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" (default 5m0s)\n"), std::string::npos) << listing;
}

// The ping address comes from VANDREL_PING_URL as the chat id comes from
// its variable, but its key never shows in the listing.
TEST(optionSet, PingAddressFromTheEnvironmentStaysOutOfTheListing) {
  const std::string secret = "https://hc-ping.test/0f4c9a2e-key";
  struct Case {
    const char* environment;
    Args args;
    std::string want;
  } cases[] = {
      {nullptr, {"u"}, ""},
      {"", {"u"}, ""},
      {secret.c_str(), {"u"}, secret},
      {secret.c_str(), {"-ping", "http://other.test/k", "u"}, "http://other.test/k"},
      {secret.c_str(), {"-ping=", "u"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    settings config;
    optionSet set;
    environmentDefaults environment;
    environment.PingURL = c.environment;
    ASSERT_TRUE(declareOptions(set, config, environment).has_value());
    EXPECT_EQ(set.listing().find("0f4c9a2e"), std::string::npos) << set.listing();
    ASSERT_TRUE(set.parse(c.args).has_value());
    EXPECT_EQ(config.PingURL, c.want);
  }
}

TEST(optionSet, ListingDefaultsByKind) {
  optionSet set;
  std::string a, b, upper;
  std::chrono::nanoseconds c, d;
  bool e = false, f = false;
  int64_t g = 0, n = 0;
  set.addText("a", &a, "", "A");
  set.addText("b", &b, "", "B", true);
  set.addInterval("c", &c, 0ns, "C");
  set.addInterval("d", &d, -90s, "D");
  set.addBool("e", &e, false, "E");
  set.addBool("f", &f, true, "F");
  set.addText("B", &upper, "x y", "Upper");  // upper case sorts before lower case
  set.addInt("g", &g, 0, "G");
  set.addInt("n", &n, 42, "N");
  const std::string expected =
      "  -B string\n    \tUpper (default \"x y\")\n"
      "  -a string\n    \tA\n"
      "  -b string\n    \tB\n"
      "  -c duration\n    \tC\n"
      "  -d duration\n    \tD (default -1m30s)\n"
      "  -e\n    \tE\n"
      "  -f\n    \tF (default true)\n"
      "  -g int\n    \tG\n"
      "  -n int\n    \tN (default 42)\n";
  EXPECT_EQ(set.listing(), expected);
}

}  // namespace
