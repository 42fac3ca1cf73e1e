#pragma once
// The first exchange of the line protocol: which program answers, in which version, speaking which
// protocol. A caller that runs the program on another machine asks it first, so that an older or
// newer program there is named as such instead of failing on a record it cannot read.
//
//   kProgramName, kProgramVersion   this program
//   kProtocolVersion                the protocol it speaks: raised whenever a command or a record
//                                   changes in a way the other side cannot read
//   kOldestVersionWithProtocol      the first program version that speaks kProtocolVersion
//   Hello                           the answer of hello; to_json {"program", "version", "protocol"}
//   Hello::own()                    this program's
//   Hello::from_json(value)         the answer of another program, or why it is not one

#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kProgramName = "zenvra-connect";
inline constexpr std::string_view kProgramVersion = ZENVRA_VERSION;
inline constexpr int kProtocolVersion = 1;
inline constexpr std::string_view kOldestVersionWithProtocol = "0.1.0";

struct Hello {
  std::string program;
  std::string version;
  int protocol = 0;

  [[nodiscard]] static Hello own();
  [[nodiscard]] static Result<Hello> from_json(const json::Value& value);
  [[nodiscard]] json::Value to_json() const;
};

}  // namespace zenvra::desktop
