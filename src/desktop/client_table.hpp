#pragma once
// The client table as the page reads it, so that the page keeps no list of its own.
//
//   ClientTable           the answer of client_table; to_json gives
//                         {"families": [...], "clients": [...], "configurations": [...]}:
//                         the families in the page's order with the first client of each, the
//                         relay interface their clients call and the apps that read no local
//                         configuration; every
//                         client with its family, the configuration it writes, its names, hint
//                         and icon; the configurations in the restore points' order with their names
//   ClientTable::from_json  the table another machine's program answered: refused unless it has
//                           the three lists and names only clients this program knows

#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace zenvra::desktop {

// The rows are fixed when the program is built, so the record carries nothing of its own.
struct ClientTable {
  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<ClientTable> from_json(const json::Value& value, std::string path = {});
};

}  // namespace zenvra::desktop
