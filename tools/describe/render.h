// The description as tables, written as aligned text for a terminal, as
// Markdown sections for the integration guide, and as one JSON document
// (layout in docs/describe-schema.json).
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "description.h"

namespace hcrkin::describe {

struct Table {
  std::string title;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};

// A named part of the description: one export, the slate, or the overview.
// In docs/integration.md each section stands between the lines
// begin_marker(id) and end_marker(id).
struct Section {
  std::string id;
  std::string heading;
  std::vector<Table> tables;
};

std::vector<Section> sections(const Description& d);

std::string begin_marker(const std::string& id);
std::string end_marker(const std::string& id);

// The Markdown of one section's tables, without its markers.
std::string markdown(const Section& section);

// Every section with its markers, as scripts/gen-docs splices them into the
// guide.
void write_markdown(const Description& d, std::ostream& out);

// Every section as aligned text tables.
void write_text(const Description& d, std::ostream& out);

nlohmann::ordered_json to_json(const Description& d);

}  // namespace hcrkin::describe
