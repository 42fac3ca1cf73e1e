// Fills the client names into the man page and the shell completion at build time, so that
// neither keeps a list of its own:
//
//   zenvra-client-docs TEMPLATE OUTPUT
//
// "@CLIENT_NAMES@" becomes the names separated by spaces (for the completion's word list) and
// "@CLIENT_LIST@" the names separated by "、\:" (for the man page: an ideographic comma with a
// break point after it). Exits 1 with a message when a file cannot be read or written.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "client.hpp"

namespace {

std::string joined_names(std::string_view separator) {
  std::string joined;
  for (const zenvra::ClientRow* row : zenvra::client_table()) {
    if (!joined.empty()) joined += separator;
    joined += row->name;
  }
  return joined;
}

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zenvra-client-docs TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
  if (!input.good() && !input.eof()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  replace_all(text, "@CLIENT_NAMES@", joined_names(" "));
  replace_all(text, "@CLIENT_LIST@", joined_names("、\\:"));
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << text;
  output.close();
  if (!output) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
