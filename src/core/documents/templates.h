// The lawyer's own document templates: named editor bodies in Spanish or English, grouped by a
// free category. They belong to the practice, not to an archive: no work session is needed,
// and their log entries name no archive or session. A save overwrites the row (no revisions);
// deletion marks the row. The built-in templates live in the interface only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/db.h"

namespace pendrel::documents {

struct Template {
  std::string id;
  std::string category;
  std::string locale;  // "es" or "en"
  std::string name;
  std::optional<std::string> description;
  std::string body_json;
  std::optional<std::string> based_on;  // the built-in it was copied from; set at creation only
  std::string updated_at;
};

struct TemplateInput {
  std::optional<std::string> id;  // none: a new template
  std::string category;
  std::string locale;
  std::string name;
  std::optional<std::string> description;
  std::string body_json;
  std::optional<std::string> based_on;
};

inline constexpr std::size_t kCategoryByteLimit = 50;

// An object with the members id, category, locale, name, description, body_json and based_on
// (exact names; others ignored; id, description and based_on may be null or absent), or an
// array of the values in that order (seven, or six without based_on). Throws
// std::invalid_argument with the reason ("missing field `name`", "invalid length 5, expected
// struct TemplateInput with 7 elements", ...).
TemplateInput read_template_input(const nlohmann::json& value);

// Live templates ordered by category, then name (byte order).
std::vector<Template> list_templates(db::Db& db);

// Checks in this order: name (validate_title: "title is required", "title is too long"),
// category (trimmed, 1 to 50 bytes: "invalid category"), locale (exactly "es" or "en": "locale
// must be es or en"), body (validate_body_json); then locked; then creates (no id) or
// overwrites the live template with that id (not_found "template"; based_on is kept). Every
// save writes, moves updated_at and logs "template_saved".
Template save_template(const cases::Access& access, const TemplateInput& input);

// Marks a live template deleted; not_found "template" when there is none.
void delete_template(const cases::Access& access, std::string_view id);

nlohmann::ordered_json template_to_json(const Template& t);

// The language ("es" or "en") of the template a document was drafted from, by the document's
// template_ref: "builtin:" and a built-in's id, whose id ends in "-es" or "-en" (the built-ins
// live in the interface and are named that way), or the id of a template row, deleted or not.
// nullopt for no reference, a reference to nothing known, or a row of another locale.
std::optional<std::string> template_locale(db::Db& db, const std::optional<std::string>& template_ref);

}  // namespace pendrel::documents
