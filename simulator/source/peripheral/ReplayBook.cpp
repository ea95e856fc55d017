// SPDX-License-Identifier: Apache-2.0
#include "kelvo/simulator/peripheral/ReplayBook.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kelvo/simulator/scenario/ScenarioError.h"

namespace kelvo::simulator {
namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ScenarioError(where + ": " + what); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<uint8_t> bytesOf(const json& line, const char* field, const std::string& where) {
  if (!line.contains(field) || !line[field].is_string()) fail(where, std::string("needs the text '") + field + "'");
  const std::string digits = line[field].get<std::string>();
  if (digits.size() % 2 != 0) fail(where, std::string("'") + field + "' has an odd number of digits");
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hexValue(digits[i]);
    const int low = hexValue(digits[i + 1]);
    if (high < 0 || low < 0) fail(where, std::string("'") + field + "' is not hexadecimal");
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

size_t count(const json& line, const char* field, const std::string& where) {
  if (!line.contains(field)) return 0;
  if (!line[field].is_number_unsigned()) fail(where, std::string("'") + field + "' is not a count");
  return line[field].get<size_t>();
}

std::string text(const json& line, const char* field) {
  return line.contains(field) && line[field].is_string() ? line[field].get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<ReplayBook> ReplayBook::load(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw ScenarioError(path + ": cannot be read");
  std::stringstream content;
  content << file.rdbuf();
  return parse(content.str(), path);
}

std::shared_ptr<ReplayBook> ReplayBook::parse(const std::string& content, const std::string& where) {
  auto book = std::make_shared<ReplayBook>();
  std::istringstream lines(content);
  std::string line;
  size_t number = 0;
  bool headed = false;
  while (std::getline(lines, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string place = where + ":" + std::to_string(number);
    json entry;
    try {
      entry = json::parse(line);
    } catch (const json::exception&) {  // syntax, or a number no C++ type holds
      fail(place, "not a JSON object");
    }
    if (!entry.is_object()) fail(place, "not a JSON object");
    // A recording appended to across runs has a heading for each; the first one names the reader.
    if (entry.contains("recording")) {
      if (!headed) {
        book->recordedFamily = text(entry, "family");
        book->recordedAddress = text(entry, "address");
        book->recordedName = text(entry, "name");
        headed = true;
      }
      continue;
    }
    if (!entry.contains("request")) continue;
    if (entry.contains("answer-blanked")) continue;
    Exchange exchange;
    exchange.request = bytesOf(entry, "request", place);
    exchange.blanked = count(entry, "blanked", place);
    exchange.answer = bytesOf(entry, "answer", place);
    book->exchanges.push_back(std::move(exchange));
  }
  if (!headed) fail(where, "not a session recording (no line with \"recording\")");
  book->used.assign(book->exchanges.size(), false);
  return book;
}

bool ReplayBook::matches(const Exchange& exchange, const std::vector<uint8_t>& request) {
  if (request.size() != exchange.request.size() + exchange.blanked) return false;
  return std::equal(exchange.request.begin(), exchange.request.end(), request.begin());
}

std::optional<std::vector<uint8_t>> ReplayBook::answer(const std::vector<uint8_t>& request) {
  std::lock_guard<std::mutex> guard(lock);
  std::optional<size_t> last;
  for (size_t i = 0; i < exchanges.size(); ++i) {
    if (!matches(exchanges[i], request)) continue;
    if (!used[i]) {
      used[i] = true;
      return exchanges[i].answer;
    }
    last = i;
  }
  if (last) return exchanges[*last].answer;
  return std::nullopt;
}

}  // namespace kelvo::simulator
