// leafmill-probe encoding NAME CODE...: what a base encoding gives each one-byte code, one line
// per code ("0x81 U+2022" or "0x80 none"). NAME is one of the four named encodings, Symbol or
// ZapfDingbats.
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "extractor/encodings.hpp"
#include "leafmill/types.hpp"
#include "probe.hpp"

namespace {

using leafmill::types::BaseEncoding;

int run(std::span<const std::string_view> args) {
  if (args.empty()) return 2;
  std::optional<BaseEncoding> encoding = leafmill::types::from_name(args[0]);
  if (args[0] == "Symbol") encoding = BaseEncoding::Symbol;
  if (args[0] == "ZapfDingbats") encoding = BaseEncoding::ZapfDingbats;
  if (!encoding) {
    fmt::print(stderr, "unknown encoding {}\n", args[0]);
    return 2;
  }
  for (auto arg : args.subspan(1)) {
    auto code = probe::parse_number(arg, 0xFF);
    if (!code) {
      fmt::print(stderr, "bad code {}\n", arg);
      return 2;
    }
    auto c = leafmill::types::char_for(*encoding, static_cast<std::uint8_t>(*code));
    fmt::print("0x{:02X} {}\n", *code, c ? fmt::format("U+{:04X}", static_cast<std::uint32_t>(*c)) : "none");
  }
  return 0;
}

const probe::Command reg{"encoding", "encoding NAME CODE...", run};

}  // namespace
