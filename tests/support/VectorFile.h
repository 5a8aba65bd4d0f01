#pragma once
// The one format of the known-answer files under tests/data: records of "name = value" lines,
// records separated by blank lines, '#' starting a comment line. A value is kept as written;
// the test decides how to read it: Bytes() takes hex digits (spaces allowed) or a "quoted"
// text, Number() a decimal integer, Text() the value as written.
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin::testing {

class VectorRecord {
 public:
  VectorRecord() = default;
  VectorRecord(std::string file, int line) : file_(std::move(file)), line_(line) {}

  // "file:line" of the record's first field, for failure messages.
  std::string Where() const { return file_ + ":" + std::to_string(line_); }
  int Line() const { return line_; }
  bool Has(const std::string& name) const { return fields_.count(name) != 0; }
  bool Empty() const { return fields_.empty(); }
  const std::map<std::string, std::string>& Fields() const { return fields_; }

  const std::string& Text(const std::string& name) const {
    const auto it = fields_.find(name);
    if (it == fields_.end()) throw std::runtime_error(Where() + ": record lacks " + name);
    return it->second;
  }

  // The value's bytes: a quoted text as is, anything else as hex digits.
  std::string Bytes(const std::string& name) const {
    const std::string& value = Text(name);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      return value.substr(1, value.size() - 2);
    std::string out;
    int high = -1;
    for (const char c : value) {
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else if (c == ' ' || c == '\t')
        continue;
      else
        throw std::runtime_error(Where() + ": " + name + " is not hex");
      if (high < 0) {
        high = digit;
      } else {
        out.push_back(static_cast<char>(high << 4 | digit));
        high = -1;
      }
    }
    if (high >= 0)
      throw std::runtime_error(Where() + ": " + name + " has an odd number of hex digits");
    return out;
  }

  long long Number(const std::string& name) const {
    const std::string& value = Text(name);
    std::size_t used = 0;
    const long long n = std::stoll(value, &used, 10);
    if (used != value.size())
      throw std::runtime_error(Where() + ": " + name + " is not a decimal number");
    return n;
  }

  void Set(const std::string& name, std::string value) {
    if (!fields_.emplace(name, std::move(value)).second)
      throw std::runtime_error(Where() + ": " + name + " given twice");
  }

 private:
  std::string file_;
  int line_ = 0;
  std::map<std::string, std::string> fields_;
};

// Reads tests/data/<relativePath>; throws if it cannot be read, a line is malformed or the
// file holds no record, so a missing or mangled file fails the test rather than checking nothing.
inline std::vector<VectorRecord> ReadVectorFile(const std::string& relativePath) {
  const std::string path = std::string(PELORIN_TEST_DATA_DIR) + "/" + relativePath;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  auto trim = [](std::string s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
  };
  std::vector<VectorRecord> records;
  VectorRecord current;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line[0] == '#') continue;
    if (trim(line).empty()) {
      if (!current.Empty()) records.push_back(std::move(current));
      current = {};
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos)
      throw std::runtime_error(relativePath + ":" + std::to_string(number) + ": no '='");
    if (current.Empty()) current = VectorRecord(relativePath, number);
    current.Set(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  if (!current.Empty()) records.push_back(std::move(current));
  if (records.empty()) throw std::runtime_error(path + " holds no records");
  return records;
}

}  // namespace pelorin::testing
