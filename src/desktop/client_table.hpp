#pragma once
// The client table as the page reads it, so that the page keeps no list of its own.
//
//   client_table_json()   {"families": [...], "clients": [...], "configurations": [...]}:
//                         the families in the page's order with the first client of each, the
//                         relay interface their clients call and the apps that read no local
//                         configuration; every
//                         client with its family, the configuration it writes, its names, hint
//                         and icon; the configurations in the restore points' order with their names

#include "platform/json.hpp"

namespace zenvra::desktop {

[[nodiscard]] json::Value client_table_json();

}  // namespace zenvra::desktop
