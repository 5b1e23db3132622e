// The serve command: checks the address, builds the cloud client, runs the local
// API server until Ctrl-C or SIGTERM.
#include <cstdio>

#include <fmt/format.h>

#include "cloud/cloud.hpp"
#include "commands/commands.hpp"
#include "scrape/engine.hpp"
#include "serve/messages.hpp"
#include "serve/serve.hpp"

namespace commands {

namespace asio = boost::asio;

namespace {

// An IPv4 or IPv6 address as typed (no brackets, no zone), or the word
// "localhost" for 127.0.0.1.
std::optional<asio::ip::address> listen_ip(const std::string& host) {
  boost::system::error_code ec;
  if (host.find('%') == std::string::npos) {
    auto ip = asio::ip::make_address(host, ec);
    if (!ec) return ip;
  }
  if (host == "localhost") return asio::ip::make_address_v4("127.0.0.1");
  return std::nullopt;
}

}  // namespace

asio::awaitable<std::uint8_t> serve(cli::Serve command, EnginePtr engine) {
  auto ip = listen_ip(command.host);
  if (!ip) {
    std::string error = fmt::format(fmt::runtime(serve::messages::HOST_NOT_IP), command.host);
    co_return co_await finish(std::move(engine), std::move(error));
  }
  serve::ServeConfig config;
  config.allowed_hosts = std::move(command.allowed_hosts);
  config.cloud = cloud::Cloud::from_env().with_surface(cloud::Surface::Serve);
  if (command.token && !command.token->empty()) config.token = std::move(command.token);
  config.addr = asio::ip::tcp::endpoint(*ip, command.port);
  config.forward_client_key = true;
  config.limits = serve::ConnectionLimits::from_env();

  auto error = co_await serve::serve(engine, std::move(config));
  co_return co_await finish(std::move(engine), std::move(error));
}

}  // namespace commands
