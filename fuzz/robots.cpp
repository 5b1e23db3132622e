// robots.txt: the whole input as the file, read for two agents, then allowed() on
// a few paths and on the URL text of the input's first line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "crawl/robots.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::bytes_of(data, size);
  const std::string first(fuzz::Input(body).line());
  for (std::string_view agent : {"tidewrack", "*"}) {
    auto rules = crawl::RobotsRules::parse(body, agent);
    for (std::string_view u : {"https://example.com/", "https://example.com/a/b?c=d", "https://example.com/%7Ex/$",
                               "https://example.com/a*b", "http://example.com:8080/private/"}) {
      rules.allowed(u);
    }
    rules.allowed("https://example.com" + first);
    if (auto delay = rules.crawl_delay()) fuzz::require(!std::isnan(*delay), "crawl delay is a number");
  }
  return 0;
}
