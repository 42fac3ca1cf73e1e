/*
 * Turns a command's answer into JSON and reads one back as the record type that fits the request.
 * Reading visits the request, whose type picks an answer_to overload; the overload names the
 * record, and the record is parsed and wrapped in the variant. Writing visits the answer and uses
 * the record's own serialiser. No state is kept between calls.
 */
#include "desktop/answer.hpp"

namespace zenvra::desktop {
namespace {

template <class Record>
Result<Answer> record_answer(const json::Value& ok) {
  // A reading error returns from here at once, so an Answer is built only from a record that was
  // read without error.
  TRY_ASSIGN(Record record, Record::from_json(ok, ""));
  return Answer(std::move(record));
}

Result<Answer> restore_points_answer(const json::Value& ok) {
  TRY_ASSIGN(std::vector<restore::RestorePoint> points, restore::points_from_json(ok));
  return Answer(std::move(points));
}

// The record each command answers; the dispatcher answers them so.
Result<Answer> answer_to(const AppStatusRequest&, const json::Value& ok) { return record_answer<AppStatus>(ok); }
Result<Answer> answer_to(const DiscoverModelsRequest&, const json::Value& ok) {
  return record_answer<models::DiscoveryResponse>(ok);
}
Result<Answer> answer_to(const ImportConfigRequest&, const json::Value& ok) {
  return record_answer<adapter::ImportResult>(ok);
}
Result<Answer> answer_to(const CommitImportRequest&, const json::Value& ok) {
  return record_answer<adapter::ImportResult>(ok);
}
Result<Answer> answer_to(const PreviewImportRequest&, const json::Value& ok) {
  return record_answer<ImportPreview>(ok);
}
Result<Answer> answer_to(const RestorePointsRequest&, const json::Value& ok) { return restore_points_answer(ok); }
Result<Answer> answer_to(const RestoreConfigRequest&, const json::Value& ok) {
  return record_answer<restore::RestoreResult>(ok);
}
Result<Answer> answer_to(const CheckModelRequest&, const json::Value& ok) {
  return record_answer<models::ModelCheck>(ok);
}
// Hello::from_json is called without a path, so it does not go through record_answer.
Result<Answer> answer_to(const HelloRequest&, const json::Value& ok) {
  TRY_ASSIGN(Hello hello, Hello::from_json(ok));
  return Answer(std::move(hello));
}
Result<Answer> answer_to(const ClientTableRequest&, const json::Value& ok) { return record_answer<ClientTable>(ok); }
Result<Answer> answer_to(const CheckAddressRequest&, const json::Value& ok) {
  return record_answer<models::StationAddress>(ok);
}

}  // namespace

json::Value to_json(const Answer& answer) {
  return std::visit(
      []<class Record>(const Record& record) -> json::Value {
        // A vector has no to_json member; if constexpr drops the other branch for it, which would
        // not compile.
        if constexpr (std::is_same_v<Record, std::vector<restore::RestorePoint>>) {
          return restore::to_json(record);
        } else {
          return record.to_json();
        }
      },
      answer);
}

// A request type added to the variant does not compile here until it has its own answer_to
// overload.
Result<Answer> answer_from_json(const Request& asked, const json::Value& ok) {
  return std::visit([&ok](const auto& request) { return answer_to(request, ok); }, asked);
}

}  // namespace zenvra::desktop
