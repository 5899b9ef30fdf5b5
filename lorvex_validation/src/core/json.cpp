/*
 * Turns a ValidationReport into the JSON report form and writes that form as one line of text.
 * json_report copies the counts and failures and converts the source name to UTF-8 lossily.
 * serialize_json_report builds an ordered_json, so keys come out in the order they are inserted
 * here. Reordering the assignments below changes the output.
 */
#include "core/json.hpp"

#include <nlohmann/json.hpp>

namespace lorvex {

JsonValidationReport json_report(const ValidationReport& report) {
  JsonValidationReport out;
  if (report.source) out.file = utf8_lossy(*report.source);
  out.profile = report.profile;
  out.compliant = report.is_compliant;
  out.rules = report.rules;
  out.checks = report.checks;
  out.failures.reserve(report.failures.size());
  // Failures keep their report order, and each copies rule id, message, object id and category.
  for (const auto& f : report.failures) out.failures.push_back({f.rule_id, f.message, f.object_id, f.category});
  return out;
}

std::string serialize_json_report(const JsonValidationReport& report) {
  using nlohmann::ordered_json;
  ordered_json doc = ordered_json::object();
  if (report.file) doc["file"] = *report.file;
  doc["profile"] = std::string(as_str(report.profile));
  doc["compliant"] = report.compliant;
  doc["rules"] = ordered_json::object();
  doc["rules"]["total"] = report.rules.total;
  doc["rules"]["passed"] = report.rules.passed;
  doc["rules"]["failed"] = report.rules.failed;
  doc["checks"] = ordered_json::object();
  doc["checks"]["failed"] = report.checks.failed;
  ordered_json failures = ordered_json::array();
  for (const auto& f : report.failures) {
    ordered_json item = ordered_json::object();
    item["rule"] = f.rule;
    item["message"] = f.message;
    if (f.object_id) {
      ordered_json id = ordered_json::object();
      id["object_number"] = f.object_id->object_number;
      id["generation"] = f.object_id->generation;
      item["object_id"] = std::move(id);
    } else {
      item["object_id"] = nullptr;
    }
    item["category"] = std::string(json_text(f.category));
    failures.push_back(std::move(item));
  }
  doc["failures"] = std::move(failures);
  // An indent of -1 gives the compact form without newlines. With ensure_ascii false, non-ASCII
  // text stays UTF-8. The replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
  return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace lorvex
