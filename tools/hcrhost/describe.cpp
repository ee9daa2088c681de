#include "describe.h"

#include "description.h"
#include "render.h"

namespace hcrhost {

CLI::App* add_describe_command(CLI::App& app, DescribeCommand& command) {
  auto* sub = app.add_subcommand(
      "describe",
      "describe every export: arguments, index-record entries, requests, equations and each "
      "variable's name, description, unit and causality");
  auto* json = sub->add_flag("--json", command.json,
                             "one JSON document, laid out as docs/describe-schema.json");
  sub->add_flag("--markdown", command.markdown,
                "the generated tables of docs/integration.md, between their markers")
      ->excludes(json);
  return sub;
}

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

}  // namespace hcrhost
