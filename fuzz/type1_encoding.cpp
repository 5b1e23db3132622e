// The clear text of Type 1 programs: every token of the input, and the built-in /Encoding.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>

#include "../leafmill/src/extractor/type1.hpp"
#include "fuzz.hpp"

// Tokenizes the whole input, checking that each token shrinks what remains and that name, word and
// string tokens point into the input; then reads the built-in encoding and checks its custom code
// list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill::extractor;
  const auto bytes = fuzz::bytes_of(data, size);
  type1::Tokens tokens(bytes);
  // Starts at the full size, so even the first token must consume at least one byte.
  std::size_t last = bytes.size();
  while (auto token = tokens.next()) {
    fuzz::require(tokens.remaining() < last, "every token consumes bytes");
    if (token->kind == type1::Token::Kind::Name || token->kind == type1::Token::Kind::Word ||
        token->kind == type1::Token::Kind::String) {
      fuzz::require(token->bytes.data() >= bytes.data() && token->bytes.data() + token->bytes.size() <= bytes.data() + bytes.size(),
                    "tokens borrow the input");
    }
    // The next token must leave fewer bytes than this, which also bounds the loop by the input
    // size.
    last = tokens.remaining();
  }
  if (auto encoding = type1::builtin_encoding(bytes)) {
    if (const auto* custom = std::get_if<fonts::CustomBuiltinEncoding>(&*encoding)) {
      for (std::size_t i = 1; i < custom->codes.size(); ++i) {
        // Strict order, so a code listed twice also aborts.
        fuzz::require(custom->codes[i - 1].first < custom->codes[i].first, "codes ascend");
      }
    }
  }
  return 0;
}
