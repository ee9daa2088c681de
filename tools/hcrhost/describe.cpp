// hcrhost describe: the model described for integrators, from the tables the
// library's equations use (tools/describe). It loads nothing: the
// description belongs to the sources this hcrhost was built with.
#include <iostream>
#include <memory>
#include <ostream>

#include "commands.h"
#include "describe/description.h"
#include "describe/render.h"

namespace hcrhost {

namespace {

struct DescribeCommand {
  bool json = false;      // one JSON document (docs/describe-schema.json)
  bool markdown = false;  // the Markdown sections of docs/integration.md
};

// Writes the description; returns the exit code.
int run_describe(const DescribeCommand& command, std::ostream& out) {
  const auto& d = hcrkin::describe::description();
  if (command.json) {
    out << hcrkin::describe::to_json(d).dump(2) << "\n";
  } else if (command.markdown) {
    hcrkin::describe::write_markdown(d, out);
  } else {
    hcrkin::describe::write_text(d, out);
  }
  return out.good() ? 0 : 1;
}

}  // namespace

Subcommand add_describe_command(CLI::App& app) {
  auto command = std::make_shared<DescribeCommand>();
  auto* sub = app.add_subcommand(
      "describe",
      "describe every export: arguments, index-record entries, requests, equations and each "
      "variable's name, description, unit and causality");
  auto* json = sub->add_flag("--json", command->json,
                             "one JSON document, laid out as docs/describe-schema.json");
  sub->add_flag("--markdown", command->markdown,
                "the generated tables of docs/integration.md, between their markers")
      ->excludes(json);
  sub->footer("Example:\n  hcrhost describe --json | python3 -m json.tool | less");
  return {sub, [command] { return run_describe(*command, std::cout); }};
}

}  // namespace hcrhost
