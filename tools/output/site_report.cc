#include "output/site_report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include <json/value.h>
#include <json/writer.h>

namespace fchost {
namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string SiteLine(const CabinetResult& result, std::size_t labelWidth) {
  std::string line = Padded(result.target.Label(), labelWidth) + "  " +
                     Padded(result.verdict.word, 16) + RightAligned(Fixed(result.seconds, 3), 7) +
                     " s  " +
                     RightAligned(result.fieldsRead ? std::to_string(*result.fieldsRead) : "?", 3) +
                     "/116 fields  " + RightAligned(std::to_string(result.requests), 4) +
                     (result.requests == 1 ? " request " : " requests");
  if (!result.verdict.cause.empty()) line += "  " + result.verdict.cause;
  return line;
}

std::string SiteJson(const CabinetResult& result) {
  Json::Value object(Json::objectValue);
  object["cabinet"] = result.target.Label();
  object["address"] = result.target.address;
  object["name"] = result.target.name;
  object["line"] = static_cast<Json::UInt64>(result.target.line);
  object["verdict"] = result.verdict.word;
  object["cause"] = result.verdict.cause;
  object["seconds"] = result.seconds;
  object["fields"] = result.fieldsRead ? Json::Value(static_cast<Json::UInt64>(*result.fieldsRead))
                                       : Json::Value();
  object["requests"] = static_cast<Json::UInt64>(result.requests);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 3;  // milliseconds
  builder["precisionType"] = "decimal";
  return Json::writeString(builder, object);
}

std::string SummaryLine(const std::vector<CabinetResult>& results, std::size_t cabinets,
                        double seconds) {
  std::map<std::string, std::size_t> counts;
  for (const CabinetResult& result : results) ++counts[result.verdict.word];
  std::vector<std::pair<std::string, std::size_t>> order(counts.begin(), counts.end());
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if ((a.first == "ok") != (b.first == "ok")) return a.first == "ok";
    return a.second > b.second;
  });
  std::string line = std::to_string(cabinets) + (cabinets == 1 ? " cabinet:" : " cabinets:");
  const char* separator = " ";
  for (const auto& [word, count] : order) {
    line += separator + std::to_string(count) + " " + word;
    separator = ", ";
  }
  if (results.size() < cabinets) {
    line += separator + std::to_string(cabinets - results.size()) + " not checked";
  }
  return line + ", in " + Fixed(seconds, 1) + " s";
}

}  // namespace fchost
