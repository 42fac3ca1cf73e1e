#pragma once
// Another machine, reached through the user's own ssh, where this program does the work: the
// line protocol of --stdio spoken over the SSH channel. Every file is read, locked, backed up and
// written over there, by the program there; the API key travels only inside a request on the
// channel's standard input, never on a command line or in an environment.
//
//   Machine                          the host as the user names it to ssh, and the program to run there
//   Prompts                          OnTerminal: ssh may ask for a passphrase on the terminal;
//                                    Never: BatchMode, for the window, which has no terminal
//   kDefaultRemoteProgram            "zenvra-connect", found through the server's PATH
//   refuse_host(host)                why a host text cannot be handed to ssh, if it cannot
//   ssh_arguments(machine, prompts)  the arguments ssh runs with
//   remote_command(program)          the command line the server's shell runs, the program quoted
//   connection_failure(host, how, error_text, exit_code, prompts)
//                                    the message for a session that ended: the failure in the
//                                    user's words, ssh's own text beneath it
//   error_text_beneath(error_text)   ssh's own text as the messages show it beneath theirs: its last
//                                    lines, control characters written out; empty when it said nothing
//   Remote::open(machine, prompts)   connects and exchanges hello; or the message why not. With
//                                    Prompts::Never a server that has not answered the hello within
//                                    kHelloLimit is given up (ssh and whatever it waits for are stopped)
//   Remote::call(command, args, r)   sends one request; `r` gets its answer ("ok") or its message,
//                                    on the session's reading thread
//   Remote::call(command, args)      the same, waiting for the answer
//   Remote::ended()                  whether the session is over: every call is answered with why
//   Remote::close()                  ends the requests and waits for the program there to finish
//                                    the work in flight
//
// A session that ends answers every request still waiting, and every later one, with what is
// known: the connection was lost, and when an import or a restore was under way, that the program
// there finishes or rolls back that work by itself.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/hello.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kDefaultRemoteProgram = "zenvra-connect";
// ssh's ConnectTimeout, the login and the program's start, with room for a slow server.
inline constexpr std::chrono::seconds kHelloLimit{60};

struct Machine {
  std::string host;
  std::string program = std::string(kDefaultRemoteProgram);
};

enum class Prompts { OnTerminal, Never };

// How far a session got before it ended.
enum class SessionStage { Connecting, Working };

using RemoteReply = std::move_only_function<void(Result<json::Value>)>;

[[nodiscard]] Status refuse_host(std::string_view host);
[[nodiscard]] std::vector<std::string> ssh_arguments(const Machine& machine, Prompts prompts);
[[nodiscard]] std::string remote_command(std::string_view program);
[[nodiscard]] std::string connection_failure(std::string_view host, SessionStage stage, std::string_view error_text,
                                             std::optional<int> exit_code, Prompts prompts);
[[nodiscard]] std::string error_text_beneath(std::string_view error_text);

class Remote {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Remote>> open(const Machine& machine, Prompts prompts,
                                                            std::chrono::seconds hello_limit = kHelloLimit);

  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  // Hangs up without waiting: the program there sees its input end and finishes by itself.
  ~Remote();

  void call(std::string_view command, const json::Value& args, RemoteReply reply);
  [[nodiscard]] Result<json::Value> call(std::string_view command, const json::Value& args);
  [[nodiscard]] bool ended() const;
  void close();

 private:
  struct Waiting {
    std::string command;
    RemoteReply reply;
  };

  Remote(Machine machine, Prompts prompts, process::Conversation conversation);
  void read_answers();
  void answer(const json::Value& line);
  void end_session(const std::string& summary, const std::string& details);
  [[nodiscard]] std::string lost_message(std::string_view command) const;

  Machine machine_;
  Prompts prompts_;
  process::Conversation conversation_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Waiting> waiting_;
  struct Ended {
    std::string summary;  // what happened, in the user's words
    std::string details;  // ssh's own text beneath it
  };
  std::optional<Ended> ended_;  // how every request still waiting, and every later one, is answered
  std::uint64_t next_id_ = 1;
  std::atomic<bool> hanging_up_{false};
  std::thread reader_;
};

}  // namespace zenvra::desktop
