/*
 * Builds this program's own greeting and reads another program's, stopping at the first field that
 * fails; from_json expects the same three keys that to_json writes.
 */
#include "desktop/hello.hpp"

#include <cstdint>
#include <limits>

#include "record_reader.hpp"

namespace zenvra::desktop {

Hello Hello::own() { return Hello{std::string(kProgramName), std::string(kProgramVersion), kProtocolVersion}; }

Result<Hello> Hello::from_json(const json::Value& value) {
  TRY_ASSIGN(const records::RecordReader object, records::RecordReader::open(value, ""));
  Hello hello;
  TRY_ASSIGN(hello.program, object.text("program"));
  TRY_ASSIGN(hello.version, object.text("version"));
  TRY_ASSIGN(const std::int64_t protocol, object.integer("protocol"));
  // Another program may answer hello too; only this one's answer names its protocol.
  if (hello.program != kProgramName) return fail(records::malformed_answer("program"));
  // Checked while still 64 bits wide, since the cast below could change a larger number:
  // 4294967297 would become 1 with a 32-bit int. Any protocol in range is accepted, so comparing
  // it with kProtocolVersion is left to the caller.
  if (protocol < 0 || protocol > std::numeric_limits<int>::max()) return fail(records::malformed_answer("protocol"));
  hello.protocol = static_cast<int>(protocol);
  return hello;
}

json::Value Hello::to_json() const {
  json::Value record = json::Value::object();
  record["program"] = program;
  record["version"] = version;
  record["protocol"] = protocol;
  return record;
}

}  // namespace zenvra::desktop
