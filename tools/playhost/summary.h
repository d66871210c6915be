// What a session did, written as key=value lines at its end.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace playhost {

class Summary {
 public:
  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  void Set(const std::string& key, long long value) { values_[key] = std::to_string(value); }
  void SetSeconds(const std::string& key, double seconds);
  // Appends to a list kept as key.count and key.0, key.1, ...
  void Append(const std::string& key, const std::string& value);
  bool Write(const std::string& path, std::string* error) const;
  std::string Text() const;

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> lists_;
};

}  // namespace playhost
