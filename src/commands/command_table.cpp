/*
 * Keeps each command's handler under a unique name, with a kind that tells the dispatcher which
 * one of the entry's three callables is set.
 */
#include "commands/command_table.h"

#include <stdexcept>

namespace pendrel::commands {

void CommandTable::add(std::string name, Entry entry) {
  // The name is copied, not moved, because the error text still needs it when a duplicate is
  // refused.
  if (!entries_.emplace(name, std::move(entry)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

void CommandTable::add_job(std::string name, PrepareJob prepare) {
  add(std::move(name), Entry{Entry::Kind::Job, std::move(prepare), {}, {}});
}

void CommandTable::add_async(std::string name, AsyncCommand command) {
  add(std::move(name), Entry{Entry::Kind::Async, {}, std::move(command), {}});
}

void CommandTable::add_immediate(std::string name, ImmediateCommand command) {
  add(std::move(name), Entry{Entry::Kind::Immediate, {}, {}, std::move(command)});
}

// Map nodes stay put, so queued calls can keep this pointer while the table lives.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

CommandTable all_commands() {
  CommandTable table;
// An entry for cloud becomes register_cloud_commands(table); the header expands the same list into
// declarations.
#define PENDREL_COMMAND_AREA(area) register_##area##_commands(table);
#include "commands/areas.def"
#undef PENDREL_COMMAND_AREA
  return table;
}

}  // namespace pendrel::commands
