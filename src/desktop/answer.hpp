#pragma once
// What a command answers, typed: the front ends read the records themselves, and only the window's
// bridge and --stdio turn them into JSON text.
//
//   Answer            the record one command answers: the status report, a discovery, an import
//                     result, an import preview, the restore points, a restore result, a model check,
//                     the client table, a station address, the program's hello
//   to_json(answer)   the record as the protocol carries it, through the record's own serialiser
//   answer_from_json(asked, ok)
//                     the record another machine's program answered `asked` with: the record type
//                     the request's command answers, read by its own from_json
//   kMalformedAnswerMessage
//                     the refusal of an answer that is not that record (followed by the member's
//                     name in brackets when one is at fault); kept with the readers of the
//                     records, which refuse with it

#include <variant>
#include <vector>

#include "adapter.hpp"
#include "desktop/client_table.hpp"
#include "desktop/hello.hpp"
#include "desktop/preview.hpp"
#include "desktop/request.hpp"
#include "desktop/status.hpp"
#include "models.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "record_reader.hpp"
#include "restore.hpp"

namespace zenvra::desktop {

using Answer = std::variant<AppStatus, models::DiscoveryResponse, adapter::ImportResult, ImportPreview,
                            std::vector<restore::RestorePoint>, restore::RestoreResult, models::ModelCheck,
                            ClientTable, models::StationAddress, Hello>;

using records::kMalformedAnswerMessage;

[[nodiscard]] json::Value to_json(const Answer& answer);
[[nodiscard]] Result<Answer> answer_from_json(const Request& asked, const json::Value& ok);

}  // namespace zenvra::desktop
