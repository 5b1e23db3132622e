// guard::check_url on whatever url::parse makes of the input, with private
// targets allowed and refused.
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "fetch/guard.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto u = url::parse(fuzz::bytes_of(data, size));
  if (!u) return 0;
  const auto refused_public = guard::check_url(*u, false);
  const auto refused_private = guard::check_url(*u, true);
  // Allowing private targets never refuses more.
  fuzz::require(!refused_public ? !refused_private : true, "allow_private only widens");
  if (refused_public) guard::names_refusal(*refused_public);
  return 0;
}
