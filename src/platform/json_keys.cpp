#include "platform/json_keys.hpp"

#include <unordered_set>

#include "platform/json.hpp"

namespace zenvra::json {
namespace {

// Follows the reader's events with one frame per open container and stops the
// reading at the first name that its object has seen before.
class RepeatFinder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return value_done(); }
  bool boolean(bool /*value*/) { return value_done(); }
  bool number_integer(number_integer_t /*value*/) { return value_done(); }
  bool number_unsigned(number_unsigned_t /*value*/) { return value_done(); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) { return value_done(); }
  bool string(string_t& /*value*/) { return value_done(); }
  bool binary(binary_t& /*value*/) { return false; }  // the text reader never produces one

  bool start_object(std::size_t /*size*/) {
    open_.push_back(Frame{true, {}, {}, 0});
    return true;
  }
  bool start_array(std::size_t /*size*/) {
    open_.push_back(Frame{false, {}, {}, 0});
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& object = open_.back();
    if (!object.names.insert(name).second) {
      found_ = path_to(name);
      return false;
    }
    object.current = name;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const Value::exception& /*error*/) {
    return false;
  }

  [[nodiscard]] std::optional<KeyPath> found() && { return std::move(found_); }

 private:
  struct Frame {
    bool is_object;
    std::unordered_set<std::string> names;
    std::string current;   // the member being read, in an object
    std::size_t position;  // the element being read, in an array
  };

  bool value_done() {
    if (!open_.empty() && !open_.back().is_object) ++open_.back().position;
    return true;
  }

  bool close() {
    open_.pop_back();
    return value_done();
  }

  KeyPath path_to(const std::string& name) const {
    KeyPath path;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      path.push_back(open_[i].is_object ? open_[i].current : std::to_string(open_[i].position));
    }
    path.push_back(name);
    return path;
  }

  std::vector<Frame> open_;
  std::optional<KeyPath> found_;
};

}  // namespace

std::optional<KeyPath> repeated_key(std::string_view text) {
  RepeatFinder finder;
  try {
    (void)Value::sax_parse(text, &finder);
  } catch (...) {
    // The reader reports its own failures through parse_error; anything else means the
    // text is not JSON we could read, which is not a repeated key.
    return std::nullopt;
  }
  return std::move(finder).found();
}

}  // namespace zenvra::json
