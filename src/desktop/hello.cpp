#include "desktop/hello.hpp"

namespace zenvra::desktop {

Hello Hello::own() { return Hello{std::string(kProgramName), std::string(kProgramVersion), kProtocolVersion}; }

Result<Hello> Hello::from_json(const json::Value& value) {
  constexpr std::string_view kNotHello = "不是 zenvra-connect 的回答";
  if (!value.is_object()) return fail(std::string(kNotHello));
  const auto program = value.find("program");
  const auto version = value.find("version");
  const auto protocol = value.find("protocol");
  if (program == value.end() || !program->is_string() || *program != kProgramName) return fail(std::string(kNotHello));
  if (version == value.end() || !version->is_string()) return fail(std::string(kNotHello));
  if (protocol == value.end() || !protocol->is_number_integer()) return fail(std::string(kNotHello));
  return Hello{program->get<std::string>(), version->get<std::string>(), protocol->get<int>()};
}

json::Value Hello::to_json() const {
  json::Value record = json::Value::object();
  record["program"] = program;
  record["version"] = version;
  record["protocol"] = protocol;
  return record;
}

}  // namespace zenvra::desktop
