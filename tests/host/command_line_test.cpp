// The zep-pack command line: what it accepts, what it refuses, and which stub
// it picks.
#include <gtest/gtest.h>

#include "pack/command_line.h"
#include "support.h"

namespace zep::pack {
namespace {

// These tests hand the argument parser command lines cut at spaces, and pass the environment's
// stub and the built-in stub as plain arguments, so the parser cases do not depend on the
// machine's own settings. Refusals are checked by error kind and a piece of the message, accepted
// lines by the options they fill in. The closing test starts the packer itself to see the exit
// code and the error text a user gets.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(' ', start);
    // Two spaces in a row would give an empty argument, and quotes mean nothing here, so a case
    // cannot hold an argument with a space in it. For the last word end is npos, and the huge
    // count makes substr take the rest.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(CommandLine, RefusesIncompleteOrUnknownArguments) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"-o out.exe --stub s.exe", "no product folder"},
      {"p q -o out.exe --stub s.exe", "more than one product folder"},
      {"p --stub s.exe", "no output"},
      {"p -o", "-o needs a value"},
      {"p -o out.exe --stub s.exe --frobnicate", "unknown option --frobnicate"},
      {"p -o out.exe --stub s.exe --omit SCRIPT", "expected TYPE/NAME"},
      {"p -o out.exe --stub s.exe --resource SCRIPT/COMMON", "expected TYPE/NAME=FILE"},
      {"p -o out.exe --stub s.exe --resource SCRIPT/COMMON=f.lua@hed", "unknown scramble mode 'hed'"},
      {"p -o out.exe --stub s.exe --resource #0/X=f", "bad resource number"},
      {"p -o out.exe", "no stub"},
      {"--check", "no product folder"},
      {"--check p -o out.exe", "--check writes nothing"},
  };
  for (const auto& c : cases) {
    Result<Command> command = parse_command_line(split(c.args), std::nullopt, "");
    // ASSERT rather than EXPECT, because error() is read next. The first line wrongly accepted
    // ends the test and leaves the later rows untried.
    ASSERT_FALSE(command.ok()) << c.args;
    EXPECT_NE(command.error().message.find(c.message), std::string::npos) << c.args << ": " << command.error().message;
    EXPECT_EQ(command.error().kind, ErrorKind::kBadInput);
  }
}

TEST(CommandLine, CheckNeedsNoStubAndAllowIncompleteIsKept) {
  Result<Command> check = parse_command_line(split("--check p --allow-incomplete --omit UI/ZIPRES"), std::nullopt, "");
  ASSERT_TRUE(check.ok()) << check.error().message;
  EXPECT_EQ(check->kind, Command::Kind::kCheck);
  EXPECT_EQ(check->options.product_dir, "p");
  EXPECT_TRUE(check->options.allow_incomplete);
  EXPECT_EQ(check->options.omit.size(), 1u);
  Result<Command> pack = parse_command_line(split("p -o o.exe --stub s.exe"), std::nullopt, "");
  ASSERT_TRUE(pack.ok());
  EXPECT_FALSE(pack->options.allow_incomplete);
}

// Three outcomes are kept apart: a failed Result for a bad value, a good Result with an empty
// optional when nothing is set, and a good Result holding the number. 253402300799 is still taken
// and one more is refused; the 23-digit value would not even fit in 64 bits.
TEST(CommandLine, SourceDateEpoch) {
  EXPECT_FALSE(parse_source_date_epoch(nullptr)->has_value());
  EXPECT_FALSE(parse_source_date_epoch("")->has_value());
  EXPECT_EQ(parse_source_date_epoch("0")->value(), 0);
  EXPECT_EQ(parse_source_date_epoch("253402300799")->value(), 253402300799);
  for (const char* bad : {"-1", "1.5", " 1", "1e9", "253402300800", "99999999999999999999999"}) {
    EXPECT_FALSE(parse_source_date_epoch(bad).ok()) << bad;
  }
}

// With all three sources given opt.exe wins, without the option env.exe does, and with the
// environment unset the choice falls to built.exe.
TEST(CommandLine, StubComesFromOptionThenEnvironmentThenBuild) {
  struct Case {
    const char* args;
    std::optional<std::string> env;
    const char* built;
    const char* chosen;
  };
  const Case cases[] = {
      {"p -o o.exe --stub opt.exe", std::string("env.exe"), "built.exe", "opt.exe"},
      {"p -o o.exe", std::string("env.exe"), "built.exe", "env.exe"},
      {"p -o o.exe", std::string(""), "built.exe", "built.exe"},
      {"p -o o.exe", std::nullopt, "built.exe", "built.exe"},
  };
  for (const auto& c : cases) {
    Result<Command> command = parse_command_line(split(c.args), c.env, c.built);
    ASSERT_TRUE(command.ok()) << c.args << ": " << command.error().message;
    EXPECT_EQ(command->options.stub, c.chosen) << c.args;
  }
}

TEST(CommandLine, ResourceOptionsKeepModeFileAndOrder) {
  // Resource keys are typed in lower case here and come back in upper case, so script/common is
  // stored as SCRIPT/COMMON.
  Result<Command> command = parse_command_line(
      split("p -o o.exe --stub s.exe --resource script/common=a@b.lua --resource UI/ZIPRES=z.zip@none "
            "--resource #10/#7=f@all --omit app/setup.pkg --no-verify"),
      std::nullopt, "");
  ASSERT_TRUE(command.ok()) << command.error().message;
  const PackOptions& o = command->options;
  ASSERT_EQ(o.extra.size(), 3u);
  EXPECT_EQ(o.extra[0].key.to_string(), "SCRIPT/COMMON");
  EXPECT_EQ(o.extra[0].file, "a@b.lua");  // '@' not followed by a mode word stays in the name
  EXPECT_FALSE(o.extra[0].mode.has_value());
  EXPECT_EQ(o.extra[1].mode, ScrambleMode::kNone);
  EXPECT_EQ(o.extra[1].file, "z.zip");
  EXPECT_EQ(o.extra[2].key.to_string(), "#10/#7");
  EXPECT_EQ(o.extra[2].mode, ScrambleMode::kAll);
  ASSERT_EQ(o.omit.size(), 1u);
  EXPECT_EQ(o.omit[0].to_string(), "APP/SETUP.PKG");
  EXPECT_FALSE(o.verify);
  EXPECT_EQ(o.product_dir, "p");
  EXPECT_EQ(o.output, "o.exe");
}

TEST(CommandLine, BadUsageExitsTwoWithOneLine) {
  const test::CommandResult run = test::run_packer("--bogus");
  EXPECT_EQ(run.exit_code, 2);
  // The whole of stderr is compared, so a second line or a missing newline fails the test.
  EXPECT_EQ(run.err, "zep-pack: error: unknown option --bogus (see zep-pack --help)\n");
}

}  // namespace
}  // namespace zep::pack
