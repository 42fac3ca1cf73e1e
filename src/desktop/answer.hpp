#pragma once
// What a command answers, typed: the front ends read the records themselves, and only the window's
// bridge and --stdio turn them into JSON text.
//
//   Answer            the record one command answers: the status report, a discovery, an import
//                     result, an import preview, the restore points, a restore result, a model check,
//                     the client table, a station address, the program's hello
//   to_json(answer)   the record as the protocol carries it, through the record's own serialiser

#include <variant>
#include <vector>

#include "adapter.hpp"
#include "desktop/client_table.hpp"
#include "desktop/hello.hpp"
#include "desktop/preview.hpp"
#include "desktop/status.hpp"
#include "models.hpp"
#include "platform/json.hpp"
#include "restore.hpp"

namespace zenvra::desktop {

using Answer = std::variant<AppStatus, models::DiscoveryResponse, adapter::ImportResult, ImportPreview,
                            std::vector<restore::RestorePoint>, restore::RestoreResult, models::ModelCheck,
                            ClientTable, models::StationAddress, Hello>;

[[nodiscard]] json::Value to_json(const Answer& answer);

}  // namespace zenvra::desktop
