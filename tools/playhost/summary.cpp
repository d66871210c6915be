/*
 * Gathers results as text under string keys and renders them as key=value lines, with plain values
 * and lists merged into one sorted map.
 */
#include "summary.h"

#include <cstdio>
#include <fstream>

namespace playhost {

void Summary::SetSeconds(const std::string& key, double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  values_[key] = text;
}

void Summary::Append(const std::string& key, const std::string& value) {
  lists_[key].push_back(value);
}

std::string Summary::Text() const {
  // Keys sort as text, so entry 10 of a list precedes entry 2. A list entry replaces a plain value
  // that has the same full key.
  std::map<std::string, std::string> all = values_;
  for (const auto& [key, list] : lists_) {
    all[key + ".count"] = std::to_string(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      all[key + "." + std::to_string(i)] = list[i];
    }
  }
  std::string text;
  for (const auto& [key, value] : all) {
    text += key;
    text += "=";
    text += value;
    text += "\n";
  }
  return text;
}

bool Summary::Write(const std::string& path, std::string* error) const {
  std::ofstream out(path, std::ios::trunc);
  out << Text();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace playhost
