#include "desktop/client_table.hpp"

#include <string>

#include "client.hpp"
#include "restore.hpp"

namespace zenvra::desktop {
namespace {

std::string text(std::string_view value) { return std::string(value); }

// The first client the table lists in the family: the page's choice when the user picks a family.
std::string_view first_client(Family family) {
  for (const ClientRow* row : client_table()) {
    if (row->family == family) return row->name;
  }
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

}  // namespace zenvra::desktop
