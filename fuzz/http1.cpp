// The serve port's HTTP/1.1 head and body phases on arbitrary bytes, configured as
// the connection loop configures them: the head parser with the header limit, the
// gate, the route match and its early answers, then the body under the route's
// limit and the job id's decoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "fuzz.hpp"
#include "serve/http.hpp"

namespace bhttp = boost::beast::http;

namespace {

constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;

// Feeds bytes to a parser until it wants no more or fails; the bytes it took. With
// `head_only` it stops at the end of the head, as the server's head read does: a head
// parser that went on into the body could not be handed to the body parser.
template <class Parser>
std::size_t feed(Parser& parser, std::string_view bytes, boost::beast::error_code& ec, bool head_only = false) {
  std::size_t used = 0;
  while (!ec && used < bytes.size()) {
    const auto n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec == bhttp::error::need_more) {
      ec = {};
      if (n == 0) break;
    }
    if (parser.is_done() || (head_only && parser.is_header_done()) || (n == 0 && !ec)) break;
  }
  return used;
}

const serve::AppState& state() {
  // Built once and kept to the end (it holds a mutex, so it cannot be returned by value).
  static const serve::AppState* s = [] {
    auto* st = new serve::AppState;
    st->allowed_hosts = {"localhost", "127.0.0.1"};
    return st;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::bytes_of(data, size);
  bhttp::request_parser<bhttp::empty_body> head;
  head.header_limit(HEADER_LIMIT);
  head.body_limit(boost::none);
  head.eager(false);
  boost::beast::error_code ec;
  const auto used = feed(head, bytes, ec, /*head_only=*/true);
  if (ec || !head.is_header_done()) return 0;
  bytes.remove_prefix(used);

  const auto& req = head.get();
  serve::Request request;
  request.method = std::string(req.method_string());
  request.target = std::string(req.target());
  auto target = serve::split_target(request.target);
  request.path = std::move(target.path);
  request.query = std::move(target.query);
  std::vector<serve::Header> fields;
  for (const auto& f : req.base()) fields.push_back({std::string(f.name_string()), std::string(f.value())});
  request.headers = serve::Headers(std::move(fields));

  auto planned = serve::plan_request(state(), request);
  auto* plan = std::get_if<serve::BodyPlan>(&planned);
  if (!plan) return 0;
  if (!plan->match.id.empty()) serve::decode_segment(plan->match.id);
  if (plan->body_limit == 0 || head.is_done()) return 0;
  if (auto length = head.content_length(); length && *length > plan->body_limit) {
    serve::body_refused(*plan, true, {});
    return 0;
  }
  bhttp::request_parser<bhttp::string_body> body(std::move(head));
  body.body_limit(plan->body_limit);
  feed(body, bytes, ec);
  if (ec) {
    serve::body_refused(*plan, ec == bhttp::error::body_limit, ec.message());
  } else if (body.is_done()) {
    fuzz::require(body.get().body().size() <= plan->body_limit, "the body keeps its limit");
  }
  return 0;
}
