// Any input the TOML reader accepts must print back byte for byte and read again; after keys and a table are
// added everywhere, the printed text must still read, and print the same once more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toml.hpp"

namespace {

namespace toml = zenvra::toml;

void require(bool condition) {
  if (!condition) std::abort();
}

void add_keys_everywhere(toml::Table& table) {
  if (!table.contains("fuzz-added")) table.append(toml::Key("fuzz-added"), toml::Value::string("v\"\n"));
  std::vector<std::string> names;
  for (const toml::TableEntry& entry : table.entries()) names.push_back(entry.key.name());
  for (const std::string& name : names) {
    toml::Item* item = table.get(name);
    if (toml::Table* child = item->as_table_like()) {
      add_keys_everywhere(*child);
    } else if (toml::ArrayOfTables* array = item->as_array_of_tables()) {
      for (toml::Table& element : array->tables()) add_keys_everywhere(element);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = toml::parse(text);
  if (!document) {
    require(document.error().offset <= text.size() && !document.error().description.empty());
    return 0;
  }
  const std::string printed = toml::print(*document);
  require(printed == text);
  require(toml::parse(printed).has_value());

  add_keys_everywhere(document->root());
  if (!document->root().contains("fuzz-table")) {
    toml::Table table;
    table.append(toml::Key("k"), toml::Value::integer(1));
    document->root().append(toml::Key("fuzz-table"), table);
  }
  const std::string edited = toml::print(*document);
  const auto reread = toml::parse(edited);
  require(reread.has_value());
  require(toml::print(*reread) == edited);
  return 0;
}
