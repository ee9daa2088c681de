// hcrhost describe: the model described for integrators, from the tables the
// library's equations use (tools/describe). It loads nothing: the
// description belongs to the sources this hcrhost was built with.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>

namespace hcrhost {

struct DescribeCommand {
  bool json = false;      // one JSON document (docs/describe-schema.json)
  bool markdown = false;  // the Markdown sections of docs/integration.md
};

// Registers the subcommand; main dispatches to run_describe when it was
// given.
CLI::App* add_describe_command(CLI::App& app, DescribeCommand& command);

// Writes the description; returns the exit code.
int run_describe(const DescribeCommand& command, std::ostream& out);

}  // namespace hcrhost
