/*
 * Builds the JSON client table from the program's own rows and checks one read from JSON. to_json
 * walks the families, the client rows and the listed clients and turns each into one object;
 * clients refer to families and configurations by id. from_json opens the table and runs a small
 * reader over the entries of the three lists, and the first failure ends the check. What it
 * returns is an empty record, because writing takes the rows from the tables again.
 */
#include "desktop/client_table.hpp"

#include <string>

#include "client.hpp"
#include "record_reader.hpp"
#include "restore.hpp"

namespace zenvra::desktop {
namespace {

std::string text(std::string_view value) { return std::string(value); }

// The first client the table lists in the family: the page's choice when the user picks a family.
std::string_view first_client(Family family) {
  // Row order decides: moving a client above the others of its family in client_table changes the
  // firstEdition sent to the page.
  for (const ClientRow* row : client_table()) {
    if (row->family == family) return row->name;
  }
  // A family without a client row gets an empty name, so its firstEdition is present but empty.
  return {};
}

json::Value family_json(const FamilyRow& family) {
  json::Value value = json::Value::object();
  value["id"] = text(family.id);
  value["name"] = text(family.name);
  value["maker"] = text(family.maker);
  value["hint"] = text(family.hint);
  value["firstEdition"] = text(first_client(family.family));
  value["api"] = text(family.api);
  value["localOnly"] = text(family.local_only);
  return value;
}

json::Value client_json(const ClientRow& row) {
  json::Value value = json::Value::object();
  value["id"] = text(row.name);
  value["family"] = text(family_of(row.family).id);
  // This is the client in shares_with, not the row's own name, so several clients can point at one
  // configuration.
  value["configuration"] = text(client_name(row.shares_with));
  value["name"] = text(row.display_name);
  value["label"] = text(row.edition_label);
  value["hint"] = text(row.hint);
  value["icon"] = text(row.icon);
  return value;
}

json::Value configuration_json(Client client) {
  json::Value value = json::Value::object();
  value["client"] = text(client_name(client));
  value["name"] = text(row_of(client).configuration_name);
  return value;
}

// Only the clients are checked: a card for a client this program cannot name could not be acted on.
Result<Client> listed_client(const json::Value& value, const std::string& path, std::string_view key) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, path));
  return object.client(key);
}

}  // namespace

json::Value ClientTable::to_json() const {
  json::Value families = json::Value::array();
  for (const FamilyRow& family : family_table()) families.push_back(family_json(family));
  json::Value clients = json::Value::array();
  for (const ClientRow* row : client_table()) clients.push_back(client_json(*row));
  json::Value configurations = json::Value::array();
  for (const Client client : restore::listed_clients()) configurations.push_back(configuration_json(client));

  json::Value table = json::Value::object();
  table["families"] = std::move(families);
  table["clients"] = std::move(clients);
  table["configurations"] = std::move(configurations);
  return table;
}

// The rows are this program's own, so nothing is kept of what was read.
Result<ClientTable> ClientTable::from_json(const json::Value& value, std::string path) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, std::move(path)));
  TRY_ASSIGN(const json::Value* families, object.member("families"));
  const auto read_family = [](const json::Value& family, std::string name) -> Result<bool> {
    TRY_ASSIGN(const records::RecordReader row, records::RecordReader::open(family, std::move(name)));
    // A family's id only has to be text. It is not looked up in family_table, whereas the client
    // names are checked against those this program knows.
    TRY(row.text("id"));
    return true;
  };
  TRY(records::read_list(*families, object.name("families"), read_family));
  const auto read_client = [](const json::Value& client, std::string name) -> Result<bool> {
    TRY(listed_client(client, name, "id"));
    TRY(listed_client(client, name, "configuration"));
    return true;
  };
  TRY(object.list("clients", read_client));
  const auto read_configuration = [](const json::Value& configuration, std::string name) -> Result<bool> {
    TRY(listed_client(configuration, name, "client"));
    return true;
  };
  TRY(object.list("configurations", read_configuration));
  // Calling to_json on this record writes this program's rows, not the ones just checked.
  return ClientTable{};
}

}  // namespace zenvra::desktop
