#include "models/connection.hpp"

namespace zenvra::models {

// Each message says what went wrong in words that point at its own fix: a name that does not
// resolve is a typing mistake or a network without DNS, a refused connection a wrong port or a
// relay that is down, a rejected certificate a wrong address or a proxy in the way.
std::optional<std::string> connection_failure_message(http::Failure failure, std::string_view url) {
  const std::string address(url);
  switch (failure) {
    case http::Failure::CannotInitialise: return "无法初始化网络连接。";
    case http::Failure::NameNotResolved:
      return "无法连接 " + address + "：找不到这个域名，请检查 API 地址是否拼写正确，以及网络和 DNS 设置。";
    case http::Failure::ConnectionRefused:
      return "无法连接 " + address + "：对方拒绝了连接，请检查 API 地址和端口，以及中转站是否在运行。";
    case http::Failure::TimedOutBeforeStatus: return "连接 " + address + " 超时，请检查网络和 API 地址。";
    case http::Failure::CertificateRejected:
      return "无法连接 " + address + "：服务器证书未通过验证（不受信任、已过期或与域名不符），请检查 API 地址。";
    case http::Failure::TrustStoreUnreadable:
      return "无法连接 " + address + "：无法读取本机的根证书，请安装或修复 ca-certificates。";
    case http::Failure::FailedBeforeStatus: return "无法连接 " + address + "，请检查网络、证书和 API 地址。";
    case http::Failure::BodyTooLarge:
    case http::Failure::BodyReadFailed: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zenvra::models
